! A host code's use of the user-material entry: one plane-strain integration
! point driven increment after increment along the strain path read from
! path.dat (per line: the system's eps1 eps2 eps3, eps3 = sqrt(2) eps12).
! The host keeps the total strain (11, 22, 33, gamma12) and passes stran and
! dstran as structural codes do. Per increment it writes the stress (four
! components) and the state variables of the modes. First it shows the setup
! error of too few state variables, through the message handler and pnewdt.
module host_messages
  use iso_c_binding
  implicit none
  integer :: messages = 0
contains
  subroutine on_message(text, noel, npt) bind(C)
    type(c_ptr), value :: text
    integer(c_int), value :: noel, npt
    character(kind=c_char), pointer :: chars(:)
    integer :: n
    interface
      integer(c_size_t) function strlen(s) bind(C, name='strlen')
        import :: c_ptr, c_size_t
        type(c_ptr), value :: s
      end function
    end interface
    n = int(strlen(text))
    call c_f_pointer(text, chars, [n])
    write (*, '(a,i0,a,i0,a,*(a))') 'message (element ', noel, ', point ', npt, '): ', chars
    messages = messages + 1
  end subroutine
end module

program umat_path
  use iso_c_binding
  use host_messages
  implicit none
  interface
    integer(c_int) function rompoint_umat_nstatv(k) bind(C)
      import :: c_int
      integer(c_int), value :: k
    end function
    subroutine rompoint_set_message_handler(h) bind(C)
      import :: c_funptr
      type(c_funptr), value :: h
    end subroutine
  end interface
  integer, parameter :: ntens = 4, ndi = 3, nshr = 1, nprops = 1, maxsteps = 1000
  double precision :: stress(ntens), ddsdde(ntens, ntens), stran(ntens), dstran(ntens), target(ntens)
  double precision :: sse, spd, scd, rpl, ddsddt(ntens), drplde(ntens), drpldt, time(2), dtime, temp, dtemp
  double precision :: predef(1), dpred(1), props(nprops), coords(3), drot(3, 3), pnewdt, celent
  double precision :: dfgrd0(3, 3), dfgrd1(3, 3), e(3)
  double precision, allocatable :: statev(:)
  integer :: nstatv, noel, npt, layer, kspt, kstep, kinc, nmodes, ios, step
  character(len=80) :: cmname
  double precision, parameter :: sqrt2 = sqrt(2.0d0)

  read (*, *) nmodes
  call rompoint_set_message_handler(c_funloc(on_message))
  nstatv = rompoint_umat_nstatv(0_c_int)
  if (nstatv < 0) stop 'no model'
  write (*, '(a,i0)') 'nstatv ', nstatv
  allocate (statev(nstatv))
  cmname = 'ROMPOINT'
  props = 0; coords = 0; drot = 0; dfgrd0 = 0; dfgrd1 = 0; time = 0; dtime = 1; temp = 0; dtemp = 0
  predef = 0; dpred = 0; celent = 1; noel = 7; npt = 3; layer = 1; kspt = 1; kstep = 1
  stran = 0; stress = 0; ddsdde = 0

  ! One state variable too few: refused through the host's channels.
  pnewdt = 1; kinc = 0; dstran = 0
  call rompoint_umat(stress, statev, ddsdde, sse, spd, scd, rpl, ddsddt, drplde, drpldt, stran, dstran, &
                     time, dtime, temp, dtemp, predef, dpred, cmname, ndi, nshr, ntens, nstatv - 1, props, &
                     nprops, coords, drot, pnewdt, celent, dfgrd0, dfgrd1, noel, npt, layer, kspt, kstep, kinc)
  write (*, '(a,f5.1,a,i0)') 'pnewdt ', pnewdt, ' messages ', messages

  call rompoint_sdvini(statev, coords, nstatv, 2, noel, npt, layer, kspt)
  open (10, file='path.dat', status='old', action='read')
  do step = 1, maxsteps
    read (10, *, iostat=ios) e
    if (ios /= 0) exit
    target = [e(1), e(2), 0.0d0, e(3) * sqrt2]
    dstran = target - stran
    pnewdt = 1; kinc = step
    call rompoint_umat(stress, statev, ddsdde, sse, spd, scd, rpl, ddsddt, drplde, drpldt, stran, dstran, &
                       time, dtime, temp, dtemp, predef, dpred, cmname, ndi, nshr, ntens, nstatv, props, &
                       nprops, coords, drot, pnewdt, celent, dfgrd0, dfgrd1, noel, npt, layer, kspt, kstep, kinc)
    if (pnewdt < 1) then
      write (*, '(a,i0,a,f5.2)') 'step ', step, ' cut back: pnewdt ', pnewdt
      stop 1
    end if
    stran = stran + dstran
    write (*, '(a,*(1x,es25.17e3))') 'stress', stress
    write (*, '(a,*(1x,es25.17e3))') 'xi', statev(1:nmodes)
    write (*, '(a,*(1x,es25.17e3))') 'ddsdde', ddsdde
  end do
  deallocate (statev)
end program
