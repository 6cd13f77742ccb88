! A host code's use of the user-material entry on a 3-D model: one
! integration point driven increment after increment along the strain path
! read from path6.dat (per line the host's total strain 11 22 33 gamma12
! gamma13 gamma23), with stran and dstran as structural codes pass them.
! Per increment it writes the stress (six components), the state variables
! and ddsdde.
program umat_path3d
  use iso_c_binding
  implicit none
  interface
    integer(c_int) function rompoint_umat_nstatv(k) bind(C)
      import :: c_int
      integer(c_int), value :: k
    end function
  end interface
  integer, parameter :: ntens = 6, ndi = 3, nshr = 3, nprops = 1, maxsteps = 1000
  double precision :: stress(ntens), ddsdde(ntens, ntens), stran(ntens), dstran(ntens), target(ntens)
  double precision :: sse, spd, scd, rpl, ddsddt(ntens), drplde(ntens), drpldt, time(2), dtime, temp, dtemp
  double precision :: predef(1), dpred(1), props(nprops), coords(3), drot(3, 3), pnewdt, celent
  double precision :: dfgrd0(3, 3), dfgrd1(3, 3)
  double precision, allocatable :: statev(:)
  integer :: nstatv, noel, npt, layer, kspt, kstep, kinc, ios, step
  character(len=80) :: cmname

  nstatv = rompoint_umat_nstatv(0_c_int)
  if (nstatv < 0) stop 'no model'
  write (*, '(a,i0)') 'nstatv ', nstatv
  allocate (statev(nstatv))
  cmname = 'ROMPOINT'
  props = 0; coords = 0; drot = 0; dfgrd0 = 0; dfgrd1 = 0; time = 0; dtime = 1; temp = 0; dtemp = 0
  predef = 0; dpred = 0; celent = 1; noel = 1; npt = 1; layer = 1; kspt = 1; kstep = 1
  stran = 0; stress = 0; ddsdde = 0

  call rompoint_sdvini(statev, coords, nstatv, 3, noel, npt, layer, kspt)
  open (10, file='path6.dat', status='old', action='read')
  do step = 1, maxsteps
    read (10, *, iostat=ios) target
    if (ios /= 0) exit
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
    write (*, '(a,*(1x,es25.17e3))') 'statev', statev
    write (*, '(a,*(1x,es25.17e3))') 'ddsdde', ddsdde
  end do
  deallocate (statev)
end program
