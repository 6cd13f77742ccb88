! Fortran interfaces to the C interface of rompoint (rompoint.h), through
! iso_c_binding. Compile this file with the host's sources (module files
! depend on the compiler); see rompoint.h for what each function does.
! Arrays: strain(n), stress(n), tangent(n, n), state(rompoint_state_size(model)),
! n = rompoint_model_components(model): 3 (plane strain) or 6 (a 3-D model).
module rompoint
  use iso_c_binding
  implicit none

  integer(c_int), parameter :: ROMPOINT_CONVERGED = 0, ROMPOINT_NOT_CONVERGED = 1, ROMPOINT_SINGULAR = 2, &
                               ROMPOINT_LAW_FAILURE = 3, ROMPOINT_INVALID_ARGUMENT = 4, ROMPOINT_LOAD_ERROR = 5, &
                               ROMPOINT_OUT_OF_MEMORY = 6

  interface
    ! 10000 major + 100 minor + patch; rompoint_version() gives the text as a C string.
    integer(c_int) function rompoint_version_number() bind(C)
      import :: c_int
    end function
    type(c_ptr) function rompoint_version() bind(C)
      import :: c_ptr
    end function
    integer(c_int) function rompoint_model_load(folder, model) bind(C)
      import :: c_char, c_int, c_ptr
      character(kind=c_char), intent(in) :: folder(*)  ! null-terminated: trim(dir) // c_null_char
      type(c_ptr), intent(out) :: model
    end function
    subroutine rompoint_model_free(model) bind(C)
      import :: c_ptr
      type(c_ptr), value :: model
    end subroutine
    integer(c_int) function rompoint_model_modes(model) bind(C)
      import :: c_int, c_ptr
      type(c_ptr), value :: model
    end function
    integer(c_int) function rompoint_model_phases(model) bind(C)
      import :: c_int, c_ptr
      type(c_ptr), value :: model
    end function
    integer(c_int) function rompoint_model_components(model) bind(C)
      import :: c_int, c_ptr
      type(c_ptr), value :: model
    end function
    integer(c_int) function rompoint_model_sample_points(model, p) bind(C)
      import :: c_int, c_ptr
      type(c_ptr), value :: model
      integer(c_int), value :: p
    end function
    integer(c_int) function rompoint_state_size(model) bind(C)
      import :: c_int, c_ptr
      type(c_ptr), value :: model
    end function
    integer(c_int) function rompoint_initial_state(model, state) bind(C)
      import :: c_int, c_ptr, c_double
      type(c_ptr), value :: model
      real(c_double), intent(out) :: state(*)
    end function
    integer(c_int) function rompoint_workspace_new(model, workspace) bind(C)
      import :: c_int, c_ptr
      type(c_ptr), value :: model
      type(c_ptr), intent(out) :: workspace
    end function
    subroutine rompoint_workspace_free(workspace) bind(C)
      import :: c_ptr
      type(c_ptr), value :: workspace
    end subroutine
    ! workspace may be c_null_ptr: one kept per thread is used.
    integer(c_int) function rompoint_integrate(model, workspace, strain, state_old, state_new, stress, tangent) bind(C)
      import :: c_int, c_ptr, c_double
      type(c_ptr), value :: model, workspace
      real(c_double), intent(in) :: strain(3), state_old(*)
      real(c_double), intent(inout) :: state_new(*)
      real(c_double), intent(inout) :: stress(3), tangent(3, 3)
    end function
    ! the same for an increment of dt seconds (phases with a viscosity; 0: rompoint_integrate)
    integer(c_int) function rompoint_integrate_dt(model, workspace, dt, strain, state_old, state_new, stress, &
                                                  tangent) bind(C)
      import :: c_int, c_ptr, c_double
      type(c_ptr), value :: model, workspace
      real(c_double), value :: dt
      real(c_double), intent(in) :: strain(3), state_old(*)
      real(c_double), intent(inout) :: state_new(*)
      real(c_double), intent(inout) :: stress(3), tangent(3, 3)
    end function
    integer(c_int) function rompoint_pool_new(threads, pool) bind(C)
      import :: c_int, c_ptr
      integer(c_int), value :: threads
      type(c_ptr), intent(out) :: pool
    end function
    subroutine rompoint_pool_free(pool) bind(C)
      import :: c_ptr
      type(c_ptr), value :: pool
    end subroutine
    integer(c_int) function rompoint_pool_threads(pool) bind(C)
      import :: c_int, c_ptr
      type(c_ptr), value :: pool
    end function
    ! strains(3, n), states(state_size, n), stresses(3, n), tangents(9, n), statuses(n)
    integer(c_long) function rompoint_integrate_batch(model, pool, n, strains, states_old, states_new, stresses, &
                                                      tangents, statuses) bind(C)
      import :: c_int, c_long, c_ptr, c_double
      type(c_ptr), value :: model, pool
      integer(c_long), value :: n
      real(c_double), intent(in) :: strains(*), states_old(*)
      real(c_double), intent(inout) :: states_new(*), stresses(*), tangents(*)
      integer(c_int), intent(out) :: statuses(*)
    end function
    ! the same with every increment lasting dt seconds
    integer(c_long) function rompoint_integrate_batch_dt(model, pool, n, dt, strains, states_old, states_new, &
                                                         stresses, tangents, statuses) bind(C)
      import :: c_int, c_long, c_ptr, c_double
      type(c_ptr), value :: model, pool
      integer(c_long), value :: n
      real(c_double), value :: dt
      real(c_double), intent(in) :: strains(*), states_old(*)
      real(c_double), intent(inout) :: states_new(*), stresses(*), tangents(*)
      integer(c_int), intent(out) :: statuses(*)
    end function
    ! 1 with a trained range (accuracy.toml; equivalent: its largest equivalent strain), else 0
    ! The one line of the model's accuracy record: rompoint_string(rompoint_accuracy_summary(model)).
    type(c_ptr) function rompoint_accuracy_summary(model) bind(C)
      import :: c_ptr
      type(c_ptr), value :: model
    end function
    integer(c_int) function rompoint_trained_range(model, equivalent) bind(C)
      import :: c_int, c_ptr, c_double
      type(c_ptr), value :: model
      real(c_double), intent(out) :: equivalent
    end function
    ! strains(3, n), flags(n): 1 where a point lies outside the trained range; returns their count
    integer(c_long) function rompoint_outside_training(model, n, strains, flags) bind(C)
      import :: c_long, c_ptr, c_double, c_signed_char
      type(c_ptr), value :: model
      integer(c_long), value :: n
      real(c_double), intent(in) :: strains(*)
      integer(c_signed_char), intent(out) :: flags(*)
    end function
    type(c_ptr) function rompoint_message() bind(C)
      import :: c_ptr
    end function
    type(c_ptr) function rompoint_status_name(status) bind(C)
      import :: c_int, c_ptr
      integer(c_int), value :: status
    end function
    integer(c_int) function rompoint_umat_nstatv(k) bind(C)
      import :: c_int
      integer(c_int), value :: k
    end function
    subroutine rompoint_set_message_handler(handler) bind(C)
      import :: c_funptr
      type(c_funptr), value :: handler  ! c_funloc of a bind(C) subroutine (type(c_ptr), value :: text; integer(c_int), value :: noel, npt)
    end subroutine
  end interface

contains

  ! A C string (rompoint_message(), rompoint_status_name()) as a Fortran string.
  function rompoint_string(p) result(s)
    type(c_ptr), intent(in) :: p
    character(len=:), allocatable :: s
    character(kind=c_char), pointer :: chars(:)
    integer :: n
    interface
      integer(c_size_t) function strlen(text) bind(C, name='strlen')
        import :: c_ptr, c_size_t
        type(c_ptr), value :: text
      end function
    end interface
    n = int(strlen(p))
    call c_f_pointer(p, chars, [n])
    allocate (character(len=n) :: s)
    s = transfer(chars, s)
  end function

end module rompoint
