# The project's external dependencies, each found once. The libraries without
# a CMake package of their own get imported targets here (METIS::METIS,
# CHOLMOD::CHOLMOD, gmsh::gmsh), so that a folder links them by name.
find_package(LAPACK REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
find_package(tomlplusplus REQUIRED)
find_package(Eigen3 REQUIRED)
# The runtime CHOLMOD runs its parallel regions on (held to one thread, see
# sparse/cholmod.cpp): only its library is linked, no file is compiled for it.
find_package(OpenMP REQUIRED COMPONENTS CXX)

# METIS orders the supernodal factorisation and the macroscopic partition, and
# CHOLMOD is one of the cell's solvers: both are required, so that no build
# falls back to another ordering (and other digits) unnoticed.
find_path(METIS_INCLUDE_DIR metis.h REQUIRED)
find_library(METIS_LIBRARY metis REQUIRED)
add_library(METIS::METIS UNKNOWN IMPORTED)
set_target_properties(METIS::METIS PROPERTIES IMPORTED_LOCATION ${METIS_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${METIS_INCLUDE_DIR})
find_path(CHOLMOD_INCLUDE_DIR cholmod.h PATH_SUFFIXES suitesparse REQUIRED)
find_library(CHOLMOD_LIBRARY cholmod REQUIRED)
add_library(CHOLMOD::CHOLMOD UNKNOWN IMPORTED)
set_target_properties(CHOLMOD::CHOLMOD PROPERTIES IMPORTED_LOCATION ${CHOLMOD_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${CHOLMOD_INCLUDE_DIR})

# gmsh's library meshes the cells of random inclusions.
find_path(GMSH_INCLUDE_DIR gmsh.h)
find_library(GMSH_LIBRARY gmsh)
if(NOT GMSH_INCLUDE_DIR OR NOT GMSH_LIBRARY)
  message(FATAL_ERROR "gmsh's library is missing (Debian: libgmsh-dev)")
endif()
add_library(gmsh::gmsh UNKNOWN IMPORTED)
set_target_properties(gmsh::gmsh PROPERTIES IMPORTED_LOCATION ${GMSH_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${GMSH_INCLUDE_DIR})

if(NOT ROM_FUZZ)
  # The macroscopic part: PETSc and MPI from the system.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(PETSC REQUIRED IMPORTED_TARGET PETSc)
  find_package(MPI REQUIRED COMPONENTS C CXX)

  # Python: the interpreter Debian's numpy, VTK and pybind11 belong to. An
  # interpreter earlier on the PATH (a pyenv, a virtual environment) may lack
  # them, so the first of the system's and the PATH's that imports numpy is
  # taken; -DPython3_EXECUTABLE=... chooses another. The tests and the scripts
  # (through build/rom-python) run this one.
  if(NOT DEFINED Python3_EXECUTABLE)
    find_program(rom_path_python3 python3)
    foreach(candidate /usr/bin/python3 ${rom_path_python3})
      if(EXISTS ${candidate})
        execute_process(COMMAND ${candidate} -c "import numpy" RESULT_VARIABLE rom_numpy_missing
          OUTPUT_QUIET ERROR_QUIET)
        if(rom_numpy_missing EQUAL 0)
          set(Python3_EXECUTABLE ${candidate} CACHE FILEPATH "The Python interpreter of the module and the scripts")
          break()
        endif()
      endif()
    endforeach()
  endif()
  if(NOT DEFINED Python3_EXECUTABLE)
    message(WARNING "No python3 here imports numpy (Debian: python3-numpy): the Python module's tests and the "
                    "pictures need it; install it, or choose an interpreter with -DPython3_EXECUTABLE=...")
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter Development.Module)
  find_package(pybind11 2.6 CONFIG REQUIRED)
  file(WRITE ${CMAKE_BINARY_DIR}/rom-python "${Python3_EXECUTABLE}\n")

  find_package(GTest REQUIRED)
  # gmsh itself writes the meshes the reader's tests read.
  find_program(GMSH_PROGRAM gmsh REQUIRED)
endif()
