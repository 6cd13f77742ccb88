! Reads strains (e1 e2 e3 per line) and integrates them through the C
! interface from Fortran; prints per step the stress and the first state value.
program consumer_f
  use iso_c_binding
  use rompoint
  implicit none
  type(c_ptr) :: model
  real(c_double), allocatable :: state(:)
  real(c_double) :: e(3), sig(3), tan(3, 3)
  character(len=4096) :: folder
  integer :: ios, s

  write (0, '(a, i0, a)') 'rompoint ' // rompoint_string(rompoint_version()) // ' (', rompoint_version_number(), ')'
  call get_command_argument(1, folder)
  if (rompoint_model_load(trim(folder) // c_null_char, model) /= ROMPOINT_CONVERGED) then
    write (0, '(a)') rompoint_string(rompoint_message())
    stop 2
  end if
  allocate (state(rompoint_state_size(model)))
  s = rompoint_initial_state(model, state)
  do
    read (*, *, iostat=ios) e
    if (ios /= 0) exit
    s = rompoint_integrate(model, c_null_ptr, e, state, state, sig, tan)
    if (s /= ROMPOINT_CONVERGED) then
      write (0, '(a)') rompoint_string(rompoint_status_name(s)) // ': ' // rompoint_string(rompoint_message())
      stop 1
    end if
    write (*, '(4(es25.16e3))') sig, state(1)
  end do
  call rompoint_model_free(model)
end program
