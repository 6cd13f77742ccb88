/*
 * Turns the words of a command line into one run of the offline stage. The last function,
 * rvereduce, finds the first word in a static table and hands the rest, parsed against that
 * command's option lists, to its run function. A run function typically checks options, reads a
 * mesh or model, calls the solver or the reduction, writes files and prints a summary, for which
 * an empty Console stands in under --quiet. Commands share no memory: their state passes through
 * files, so a mesh must exist before solve and train, and training files before reduce.
 */
#include "rvereduce/cli.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "toolkit/cmdline.h"
#include "toolkit/cores.h"
#include "toolkit/error.h"
#include "toolkit/filhndlngroutns.h"
#include "toolkit/vtiread.h"
#include "mixed/loadcase.h"
#include "reduced/modelfiles.h"
#include "laws/materials.h"
#include "offline/compare.h"
#include "cell/fullfield.h"
#include "mixed/paths.h"
#include "cell/gmshmesh.h"
#include "cell/mesh.h"
#include "cell/periodic.h"
#include "cell/phases.h"
#include "cell/randomcell.h"
#include "cell/solidmesh.h"
#include "offline/reduce.h"
#include "offline/report.h"
#include "offline/solve.h"
#include "offline/stiffness.h"
#include "offline/validate.h"
#include "reduced/loader.h"

namespace rom::rve {

namespace {

// The command list here is prose kept apart from the table in commands(). A new command needs an
// entry in both: the table makes it run, this text makes it known. The same holds for the list in
// the message rvereduce gives when no command is named.
const char* const main_help =
    "Usage: rvereduce COMMAND [OPTIONS]\n"
    "\n"
    "Offline stage of the reduced-order material point: builds and solves the\n"
    "full-field finite-element model of a periodic unit cell.\n"
    "\n"
    "Commands:\n"
    "  mesh    write nodes_micro.dat and elements_micro.dat of a unit cell with\n"
    "          a circular inclusion\n"
    "  solve   solve the full-field model of the mesh in the current folder\n"
    "          along a macroscopic strain path\n"
    "  train   solve it along a set of training paths, keeping the fluctuation\n"
    "          and the Gauss-point stresses of every step\n"
    "  reduce  build the reduced model (modes, sample points, weights) from the\n"
    "          training files and write its model files\n"
    "  validate run a reduced model and the full-field model along validation\n"
    "          paths inside the trained range and write accuracy.toml\n"
    "  compare run a reduced model and the full-field model of its mesh along\n"
    "          one strain path: stress errors, time per step, compare.dat and a\n"
    "          plot\n"
    "  pack    pack a model folder's own files into one file\n"
    "  unpack  write the files of a packed model into a folder\n"
    "  stiffness the effective elastic stiffness of the cell (or of a reduced\n"
    "          model) and its engineering constants: stiffness.dat\n"
    "  report  one self-contained HTML page on a reduced model: its cell,\n"
    "          materials, training, sizes, accuracy and stiffness\n"
    "\n"
    "Run \"rvereduce COMMAND --help\" for the options of a command.\n"
    "\n"
    "Exit status: 0 done; 1 a computation stopped (a Newton iteration that did\n"
    "not converge, a singular tangent); 2 a bad command line, or an input or\n"
    "output error (the message names the file).\n";

// The strain path options of solve and compare.
const char* const strain_path_help =
    "Strain path (default: the one of rompoint, 80 steps, t += 0.05,\n"
    "B = sin(1.571 t), eps = direction B):\n"
    "  --direction E1,E2,E3    strain direction (default 0.001,0.0,-0.014142135623730952)\n"
    "  --amplitude A           multiplies the direction (default 1)\n"
    "  --steps K               K steps over the same cycle, t += 4/K (default 80)\n"
    "  --path FILE             one strain triple per line instead\n"
    "  --load FILE             a load case instead (TOML: per block and component\n"
    "                          strain or stress control; \"Load cases\" in\n"
    "                          docs/tutorial-materials-and-load-cases.md),\n"
    "                          driven by mixed control with the cell's consistent\n"
    "                          macroscopic tangent\n";

// The numbers quoted for the default cell hang together: 56 x 56 = 3136 elements, 3136 - 622 =
// 2514 of them matrix, and 4 x 2514 = 10056 Gauss points. The fraction 622/3136 stands again as a
// literal in run_mesh, so a new default has to be changed in both places.
const char* const mesh_help =
    "Usage: rvereduce mesh [OPTIONS]\n"
    "\n"
    "Writes nodes_micro.dat (\"n 0 x y\") and elements_micro.dat (\"e 1 phase n1 n2\n"
    "n3 n4\", counter-clockwise) into the current folder: the unit square cut\n"
    "into N x N four-node squares, phase 1 the matrix, phase 2 the elements\n"
    "whose centre lies inside a circle (distances taken across the periodic\n"
    "boundary); either phase may take any law (materials.toml). The default\n"
    "cell has 56 x 56 elements and 622 of them in the inclusion, so the matrix\n"
    "holds 2514 elements, 10056 Gauss points.\n"
    "\n"
    "Options:\n"
    "  --cells N               elements per edge (default 56)\n"
    "  --inclusion-elements K  the circle holds exactly K element centres\n"
    "  --fraction F            the inclusion holds round(F N^2) elements, or the\n"
    "                          nearest count a circle can hold (default 622/3136:\n"
    "                          622 elements for N = 56)\n"
    "  --radius R              the circle's radius instead (cell size 1)\n"
    "  --centre X,Y            the circle's centre (default 0.501508,0.501478: just\n"
    "                          off the cell's middle and its diagonal, where the\n"
    "                          grid's symmetry makes centres tie, so that a circle\n"
    "                          can hold any count of the default cell)\n"
    "  --materials             also write materials.toml: the built-in laws of\n"
    "                          the two phases with their exact values, to edit\n"
    "  --dim 3                 the 3-D cell instead: the unit cube cut into\n"
    "                          N x N x N eight-node hexahedra (default N = 16),\n"
    "                          phase 2 the elements whose centre lies inside a\n"
    "                          sphere; nodes_micro.dat \"n 0 x y z\",\n"
    "                          elements_micro.dat \"e 1 phase n1 .. n8\"; the\n"
    "                          options above apply, --fraction of N^3 elements,\n"
    "                          --centre X,Y,Z (default 0.501508,0.501478,0.501493)\n"
    "\n"
    "A gmsh mesh (instead of the grid; the options above do not apply):\n"
    "  --from FILE             reads FILE, a gmsh mesh of format 4.1 (ASCII or\n"
    "                          binary) of a periodic cell of four-node\n"
    "                          quadrilaterals (recombined, periodic edges); the\n"
    "                          phase of an element is the number of its physical\n"
    "                          surface group; prints the nodes, the cell's extent\n"
    "                          and the phases\n"
    "  --phases A,B,...        the phases by the names of their physical surface\n"
    "                          groups instead: A is phase 1, ..., the last the\n"
    "                          elastic phase\n"
    "\n"
    "Random inclusions (instead of the grid; the options above but --fraction do\n"
    "not apply):\n"
    "  --inclusions N          N circular inclusions placed at random in the unit\n"
    "                          square (random sequential addition, largest first,\n"
    "                          across the periodic boundary) and meshed by gmsh into\n"
    "                          periodic quadrilaterals; phase 1 the matrix, phase 2\n"
    "                          the inclusions; prints every inclusion and the phases\n"
    "  --fraction F            their area fraction (required)\n"
    "  --seed S                of the random sequence (default 1); a seed gives the\n"
    "                          same placement on every machine\n"
    "  --spread s              radii drawn evenly from [1-s, 1+s] times the mean\n"
    "                          (default 0: equal radii), 0 <= s < 1\n"
    "  --gap G                 least distance between two circles (default 0.02);\n"
    "                          a circle stays G/2 from touching an edge or a corner\n"
    "  --size H                element size (default 0.025)\n"
    "  --tolerance T           the mesh's inclusion fraction (polygonal circles) must\n"
    "                          lie within T of F (default 0.005), else lower --size\n"
    "\n"
    "3-D cells (\"3-D cells from gmsh and voxel images\" in\n"
    "docs/tutorial-3d-cells.md):\n"
    "  --from FILE.msh         a gmsh volume mesh (its entities hold a volume) of\n"
    "                          8-node hexahedra, 4-node or 10-node tetrahedra, one\n"
    "                          kind; the phases are its physical volume groups (or\n"
    "                          --phases their names)\n"
    "  --from FILE.vti         a VTK image of voxels, one hexahedron each; the phase\n"
    "                          of a voxel is its id (from 1) in the image's integer\n"
    "                          cell array\n"
    "  --phase-array NAME      that array, where the image holds several\n"
    "  --dim 3 --inclusions N  N random spheres (--fraction, --seed, --spread, --gap\n"
    "                          as above, across the periodic boundary) on a grid of\n"
    "                          voxels; phase 2 the voxels whose centre lies in one\n"
    "  --cells N               voxels per edge (default 32)\n"
    "  --tolerance T           the voxels' sphere fraction must lie within T of F\n"
    "                          (no check by default)\n"
    "\n"
    "  --quiet                 no summary on standard output\n"
    "  --help                  this text\n";

// What every command reading a model says about materials.toml.
const char* const materials_help =
    "Materials: a materials.toml in the folder gives every phase its law and\n"
    "parameters (\"Materials files\" in\n"
    "docs/tutorial-materials-and-load-cases.md; \"rvereduce mesh --materials\"\n"
    "writes one with the built-in values); without it the built-in laws hold.\n";

// This text is a std::string, not a plain pointer like mesh_help, because it splices in
// materials_help and strain_path_help. Adjacent literals merge by themselves, but a pointer
// variable has to be joined with +, and the empty std::string() in front makes the first + a
// string operation instead of an addition of two pointers.
const std::string solve_help = std::string() +
    "Usage: rvereduce solve [OPTIONS]\n"
    "\n"
    "Reads nodes_micro.dat and elements_micro.dat of the current folder (any\n"
    "periodic mesh of counter-clockwise four-node quadrilaterals), pairs the\n"
    "nodes of opposite edges by their coordinates (equal within 1e-8 of the\n"
    "cell's longer side; a node without a partner is an input error naming the\n"
    "nearest node on the opposite edge) and solves small-strain\n"
    "plane-strain equilibrium with u = E.x + u~, u~ periodic, one node fixed,\n"
    "2 x 2 Gauss points, along a macroscopic strain path. Each phase follows\n"
    "the law materials.toml gives it; without that file, the built-in laws:\n"
    "von Mises plasticity for every phase but the last, elasticity for the\n"
    "last. Strains are (11, 22, sqrt(2) 12).\n"
    "\n"
    + materials_help +
    "\n"
    "Writes sigeps_full.dat (the format of sigeps.dat: a line of zeros, then per\n"
    "step eps1 sig1 eps2 sig2 eps3 sig3 with the volume-averaged stress) and the\n"
    "fluctuation snapshots of every step (binary, see --snapshots).\n"
    "\n"
    + strain_path_help +
    "A 3-D cell (mesh --dim 3) takes six components instead, in the laws' order\n"
    "11,22,33,23,13,12 (shears sqrt(2) times the tensor component): --direction\n"
    "E1,...,E6 (default 0.001,0,0,0,0,-0.014142135623730952), --path of six per\n"
    "line; sigeps_full.dat then holds the six pairs eps1 sig1 ... eps6 sig6.\n"
    "\n"
    "Model and solver:\n"
    "  --nph P                 without materials.toml: the built-in elastic\n"
    "                          phase is P (default: the largest phase number of\n"
    "                          the mesh); --nph 2 on a mesh of phase 1 only\n"
    "                          makes the whole cell plastic\n"
    "  --rtol X                relative residual tolerance (default 1e-6, relative\n"
    "                          to the step's first residual)\n"
    "  --atol X                absolute residual floor (default 1e-9)\n"
    "  --max-iter N            Newton corrections per step (default 25)\n"
    "  --solver NAME           auto (the default: supernodal; gamg for 3-D cells of\n"
    "                          more than 20000 unknowns), supernodal, ldlt, cholmod,\n"
    "                          lu or gamg (conjugate gradients on algebraic multigrid)\n"
    "  --cut-depth N           a step whose Newton iteration does not converge (or\n"
    "                          diverges) is solved again from its start with a line\n"
    "                          search on the residual norm, its increment halved at\n"
    "                          every failure up to N times (to 1/2^N) and doubled\n"
    "                          again after two converged parts (default 8; 0: the\n"
    "                          step stops at once). Steps that converge at once are\n"
    "                          solved as without it\n"
    "  --threads N             threads for the laws, the element matrices and the\n"
    "                          factorisation (default: the number of cores, at\n"
    "                          most 4); the results are the same for any N\n"
    "  --strain-rate R         every step lasts |its strain increment| / R seconds,\n"
    "                          the time that phases with a viscosity take (not\n"
    "                          with --load, whose blocks state their times; without\n"
    "                          it those phases are rate-independent)\n"
    "\n"
    "Output:\n"
    "  --vtu                   full_<step>.vtu per step and full.pvd (not with --load)\n"
    "  --output FILE           with --load: the result file (default <FILE stem>.res:\n"
    "                          the columns of rompoint --load, the inner iterations\n"
    "                          the cell's Newton corrections)\n"
    "  --csv                   with --load: the result file as CSV (<FILE stem>.csv)\n"
    "  --snapshots FILE        snapshot file (default snapshots_full.bin): \"RVESNAP2\",\n"
    "                          int32 2, int32 nodes, then per step 3 doubles of strain\n"
    "                          and 2 x nodes doubles of fluctuation, node-major, then\n"
    "                          a trailer (records per path, the options, \"RVEDONE1\")\n"
    "  --no-snapshots          no snapshot file\n"
    "  --verbose               print norm2(RR)= of every Newton iteration, the line\n"
    "                          search's trials and the cut-backs\n"
    "  --show-phases           print per phase its elements, area, area fraction\n"
    "                          and law before solving\n"
    "  --quiet                 no progress bar and no summary\n"
    "  --help                  this text\n";

// The amplitude a is the length of the driver's direction: sqrt(0.001^2 + 0.0141421...^2) =
// sqrt(2.01e-4) = 0.0141774.... The combined directions divide a by sqrt(3), so that three
// components of equal size again have length a, and the default paths all reach the same strain
// norm.
const std::string train_help = std::string() +
    "Usage: rvereduce train [OPTIONS]\n"
    "\n"
    "Reads nodes_micro.dat and elements_micro.dat of the current folder and solves\n"
    "the full-field model (as \"rvereduce solve\" does) along a set of training\n"
    "strain paths, each from the unloaded state. Every converged step adds its\n"
    "fluctuation to the snapshot file and the stress of every Gauss point to the\n"
    "stress file, which \"rvereduce reduce\" reads.\n"
    "\n"
    + materials_help +
    "The laws trained with are recorded in materials_train.toml.\n"
    "\n"
    "Default set: six paths of the driver's shape (K steps, t += 4/K,\n"
    "B = sin(1.571 t): load, unload, reverse load, unload) in the directions\n"
    "  driver    0.001,0.0,-0.014142135623730952 (the path of rompoint)\n"
    "  11        a,0,0\n"
    "  22        0,a,0\n"
    "  12        0,0,a\n"
    "  11-22+12  a/sqrt(3) (1,-1,1)\n"
    "  11+22-12  a/sqrt(3) (1,1,-1)\n"
    "with a = 0.014177446878757827, the length of the driver's direction.\n"
    "\n"
    "A 3-D cell (mesh --dim 3) trains in the laws' six components 11, 22, 33, 23,\n"
    "13, 12 (shears sqrt(2) times the tensor component): --direction takes six\n"
    "values, --path files six per line, and the default set is twelve paths:\n"
    "  driver    0.001,0,0,0,0,-0.014142135623730952 (11 and 12)\n"
    "  11, 22, 33, 23, 13, 12   a along that component alone\n"
    "  11-22+12, 22-33+23, 11-33+13, 11+22+33, 23+13+12\n"
    "            a/sqrt(3) along each of the three, with those signs\n"
    "The files' heads then say int32 3 (snapshots) and int32 6 (stresses, six\n"
    "doubles per point, 8 points per element): plane-strain readers refuse them.\n"
    "\n"
    "Paths (either option replaces the default set; directions come first):\n"
    "  --direction E1,E2,E3    a path of the driver's shape along this direction;\n"
    "                          may be given more than once\n"
    "  --path FILE             a path from a file, one strain triple per line; may\n"
    "                          be given more than once\n"
    "  --add-paths DIR         also every path file of DIR (*.dat, in name order),\n"
    "                          beside the default set or the paths above (romfe2\n"
    "                          --record-paths DIR writes them); may be given more\n"
    "                          than once\n"
    "  --amplitude A           multiplies every direction, those of the default set\n"
    "                          too (default 1)\n"
    "  --steps K               steps of every path of the driver's shape (default 80)\n"
    "\n"
    "Solver: --rtol X, --atol X, --max-iter N, --solver NAME, --cut-depth N,\n"
    "--strain-rate R as for solve.\n"
    "  --verbose               the Newton iterations, line searches and cut-backs\n"
    "                          as solve --verbose prints them; the paths one at a time\n"
    "  --show-phases           per phase its elements, area, area fraction and law\n"
    "                          before solving\n"
    "  --jobs N                paths solved at once (default: the number of cores);\n"
    "                          the files are the same for any N\n"
    "\n"
    "Output:\n"
    "  --snapshots FILE        snapshot file (default snapshots_train.bin), the format\n"
    "                          of solve's: \"RVESNAP2\", int32 2, int32 nodes, then per\n"
    "                          step 3 doubles of strain and 2 x nodes doubles of\n"
    "                          fluctuation, node-major, then the trailer\n"
    "  --stresses FILE         stress file (default stresses_train.bin): \"RVESTRS2\",\n"
    "                          int32 3, int32 Gauss points, then per step 3 doubles\n"
    "                          per Gauss point (sig11, sig22, sqrt(2) sig12), points in\n"
    "                          element order, 4 per element (natural coordinates\n"
    "                          (-a,-a), (a,-a), (a,a), (-a,a), a = 1/sqrt(3)), then\n"
    "                          the trailer: per path its records and whether it\n"
    "                          completed, the options, the mark \"RVEDONE1\"\n"
    "                          (reduce refuses a file without it or with a path\n"
    "                          that stopped)\n"
    "  --quiet                 no progress bar and no summary\n"
    "  --help                  this text\n";

// The 170 MB follow from the record sizes. The default grid has 57 x 57 = 3249 nodes, so a
// snapshot takes (3 + 2 x 3249) x 8 = 52008 bytes; 3136 x 4 Gauss points with three stresses take
// 301056 bytes. Six paths of 80 steps make 480 such pairs, about 169.5 MB.
const std::string reduce_help = std::string() +
    "Usage: rvereduce reduce [--modes NN --points M1,...|--max-error X] [OPTIONS]\n"
    "\n"
    "Reads the mesh and the training files of the current folder and writes the\n"
    "reduced model there, next to the mesh files:\n"
    "  modes     proper orthogonal decomposition of the training fluctuations in\n"
    "            the L2 norm of their strains; NN periodic fluctuation fields,\n"
    "            orthonormal in that norm (mean square strain 1 over the cell);\n"
    "            the share of the snapshot energy of every mode is printed\n"
    "  points    per phase p, M_p Gauss points of the phase and their weights by\n"
    "            empirical cubature (greedy choice, non-negative least squares):\n"
    "            they integrate the phase average of the constant 1, of the\n"
    "            training stresses and of the products of the training stresses\n"
    "            with every modal strain, each scaled to unit L2 norm; the\n"
    "            weights of a phase sum to 1 where the constant is exact. The\n"
    "            integration error reached is printed per phase\n"
    "\n"
    "Writes modes_micro.dat, modeldata.dat (a title line, then per phase M_p and\n"
    "its volume fraction), WW_<p>.dat, aa_<p>_<kkk>.dat (modal strains at the\n"
    "sample points) and afull_<p>_<kkk>.dat (modal strains at every Gauss point of\n"
    "phase p, in point order), all in the free format of 17 digits.\n"
    "\n"
    "A 3-D cell's model: modeldata.dat's second line is \"ndim=3 nen=8\", the modes\n"
    "are lines of 3 x nodes values (x, y, z of node 1, then node 2, ...), aa_ lines\n"
    "six strain components (11, 22, 33, 23, 13, 12) and the strains at every Gauss\n"
    "point are afull3_<p>_<kkk>.dat; its training files are read in passes, not\n"
    "whole (--elastic-modes: plane strain only).\n"
    "\n"
    "materials.toml must state the laws the training files were made with\n"
    "(materials_train.toml; none: the built-in laws); the model records them in\n"
    "materials_model.toml, and rompoint, microfields and compare refuse other\n"
    "materials than those.\n"
    "\n"
    "Options:\n"
    "  --modes NN              number of modes (with --points)\n"
    "  --points M1,M2,...      sample points per phase, one count per phase\n"
    "                          (with --modes); M_p at least the phase's Gauss\n"
    "                          points gives the full quadrature of the phase\n"
    "  --max-error X           instead of a size: the smallest model of modes 3,\n"
    "                          4, 6, 8, 12, 16, 24 and 2, 3, 5, 8 times as many\n"
    "                          points per phase whose validation error is at most\n"
    "                          X (validated as rvereduce validate does, written\n"
    "                          with its accuracy.toml; status 1 where none is);\n"
    "                          without --modes, --points and --max-error: 0.01\n"
    "  --validate              after a reduction of a given size: rvereduce\n"
    "                          validate's paths and accuracy.toml (--paths,\n"
    "                          --seed, --steps, --cycles, --threads as there)\n"
    "  --cubature greedy|exact the empirical cubature: greedy (the default with a\n"
    "                          size) or exact (the constant integrated exactly,\n"
    "                          the best rule kept; the default of --max-error)\n"
    "  --elastic-modes         the three elastic fluctuation fields (unit strains\n"
    "                          11, 22, 12 in the elastic range) as modes 1 to 3,\n"
    "                          the decomposition of the rest after them\n"
    "  --tol X                 the cubature of a phase stops before M_p points once\n"
    "                          its error is at most X (default 1e-12)\n"
    "  --snapshots FILE        snapshot file (default snapshots_train.bin)\n"
    "  --stresses FILE         stress file (default stresses_train.bin)\n"
    "  --clean                 remove the snapshot and the stress file once the\n"
    "                          model files are written (the default training set\n"
    "                          on the default cell writes about 170 MB of them)\n"
    "  --quiet                 no progress bar and no summary\n"
    "  --help                  this text\n";

// The defaults of --paths, --seed, --steps and --cycles are the initial values of
// ValidationOptions, which validation_options keeps where an option is absent. The numbers in this
// text are copies and have to follow a change of that type.
const std::string validate_help = std::string() +
    "Usage: rvereduce validate [OPTIONS]\n"
    "\n"
    "Runs the reduced model of the current folder (or --model DIR) and the\n"
    "full-field model of its mesh along validation paths the training did not\n"
    "use, all inside the trained range (their strain norm at most 0.8 of the\n"
    "largest trained one, read from the snapshot file):\n"
    "  random <i>  seeded non-proportional paths: from zero through three random\n"
    "              strains and back, straight between them\n"
    "  <C> cycles  C cycles of the driver's shape along the driver's direction\n"
    "  driver      the driver's path of rompoint, when inside the trained range\n"
    "  uniaxial    uniaxial stress 11 (sig22 = sig12 = 0) under mixed control,\n"
    "              to +e, -e and back\n"
    "and writes accuracy.toml into the model folder: per path and stress\n"
    "component the largest and the rms error relative to the path's largest\n"
    "full-field stress norm ([[path]]), the relative error of the elastic\n"
    "stiffness ([stiffness]), per phase the sum of the weights and the\n"
    "cubature's integration error on the validation's stress fields\n"
    "([cubature]), the trained range ([training]: per training path its largest\n"
    "strain norm, the largest strain norm and equivalent strain reached) and\n"
    "the model's settings ([model]). rompoint, the library and romfe2 hold a\n"
    "strain against [training] max_equivalent_strain\n"
    "(docs/tutorial-accuracy.md).\n"
    "\n"
    "Plane-strain models only so far: a 3-D model is refused (compare drives\n"
    "it along paths of six components and load cases).\n"
    "\n"
    "Options:\n"
    "  --model DIR             the folder of the model (default: the current one)\n"
    "  --snapshots FILE        the training's snapshot file (default\n"
    "                          snapshots_train.bin in the model folder)\n"
    "  --paths N               random paths (default 2)\n"
    "  --seed S                of the random paths (default 1)\n"
    "  --steps K               steps of a random path, increments of the uniaxial\n"
    "                          one (default 32)\n"
    "  --cycles C              cycles of the cycling path, 16 steps each (default\n"
    "                          4; 0: none)\n"
    "  --threads N             of the full field (default: the cores, at most 4)\n"
    "  --quiet                 no progress bar and no summary\n"
    "  --help                  this text\n";

// The column numbers come from counting: a plane-strain row holds 1 + 3 + 3 + 3 = 10 values, so
// the reduced strain of a load case begins at column 11. A 3-D row holds 1 + 6 + 6 + 6 = 19, and
// under a load case the reduced strain fills columns 20 to 25.
const std::string compare_help = std::string() +
    "Usage: rvereduce compare [OPTIONS]\n"
    "\n"
    "Reads a reduced model (nodes_micro.dat, elements_micro.dat, modes_micro.dat,\n"
    "modeldata.dat, WW_<p>.dat, aa_<p>_<kkk>.dat) from the current folder or\n"
    "--model DIR, and drives both the reduced model, stepped as rompoint's\n"
    "driver steps it, and the full-field model of its mesh (as \"rvereduce\n"
    "solve\" solves it, each phase with the model's law) along one strain\n"
    "path. Prints, per stress component (sig3 = sqrt(2) sig12), the largest and\n"
    "the root-mean-square difference of the reduced stress from the full-field\n"
    "stress relative to the largest full-field stress norm along the path, and\n"
    "the wall-clock time per load step of each model (the reduced path is run\n"
    "again until 0.2 s have passed) with their ratio.\n"
    "\n"
    "Writes into the current folder compare.dat (per step: step eps1 eps2 eps3,\n"
    "the reduced sig1 sig2 sig3, the full-field sig1 sig2 sig3), the gnuplot\n"
    "script compare.gnu and, drawn by gnuplot, compare.png. Without gnuplot on\n"
    "the PATH it says so and draws nothing; the exit status stays 0.\n"
    "\n"
    "Both models follow the materials of the model folder (materials.toml, which\n"
    "must be those the model was made with).\n"
    "\n"
    "With --load FILE both models follow the load case under the same mixed\n"
    "control, each with its own consistent tangent, and are compared at every\n"
    "increment of the load case; the strain of the stress-controlled\n"
    "components then differs too: the largest difference of the reduced strain\n"
    "from the full-field strain, per component, relative to the largest\n"
    "full-field strain norm, is printed, and compare.dat gains the reduced\n"
    "strain as columns 11 to 13 (its columns 2 to 4 hold the full field's).\n"
    "\n"
    + strain_path_help +
    "A 3-D model (modeldata.dat's \"ndim=3 nen=8\") and its cell take six\n"
    "components instead, in the laws' order 11,22,33,23,13,12 (shears sqrt(2)\n"
    "times the tensor component): --direction E1,...,E6 (default\n"
    "0.001,0,0,0,0,-0.014142135623730952), --path of six per line, --load with\n"
    "the keys of 33, 23 and 13 too. The errors are printed per component (sig11\n"
    "... sig12), compare.dat holds per step the step, the strain (6), the\n"
    "reduced stress (6) and the full-field stress (6), under a load case then\n"
    "the reduced strain (6), and compare.png shows the six components in two\n"
    "rows of three.\n"
    "\n"
    "Full-field solver (as for solve):\n"
    "  --rtol X, --atol X, --max-iter N, --solver NAME, --cut-depth N, --threads N\n"
    "  --strain-rate R         every step of both models lasts |its strain increment|\n"
    "                          / R seconds, for phases with a viscosity (not with\n"
    "                          --load, whose blocks state their times for both)\n"
    "\n"
    "Other options:\n"
    "  --model DIR             the folder of the model (default: the current one)\n"
    "  --no-plot               neither compare.gnu nor compare.png\n"
    "  --quiet                 no progress bar and nothing on standard output\n"
    "  --help                  this text\n";

const char* const pack_help =
    "Usage: rvereduce pack [--model DIR] [--output FILE]\n"
    "\n"
    "Packs the reduced model of DIR (default: the current folder) into one file,\n"
    "FILE (default model.tar.gz): a gzip-compressed tar archive of the model's\n"
    "own files (modeldata.dat, modes_micro.dat, nodes_micro.dat,\n"
    "elements_micro.dat, WW_<p>.dat, aa_<p>_<kkk>.dat, afull_<p>_<kkk>.dat,\n"
    "materials.toml, materials_model.toml, accuracy.toml) and nothing else of the\n"
    "folder. rompoint --model, the library and romfe2 (model = \"FILE\") load it\n"
    "as they load the folder; \"rvereduce unpack\" or tar xzf restores the files.\n"
    "\n"
    "Options:\n"
    "  --model DIR             the folder of the model (default: the current one)\n"
    "  --output FILE           the packed model (default model.tar.gz)\n"
    "  --quiet                 nothing on standard output\n"
    "  --help                  this text\n";

// The default folder is shown as the current one, while run_unpack passes an empty path for it and
// prints that path as a dot. Unlike the other commands that read a model, this one cannot do
// without an option: --from has no default.
const char* const unpack_help =
    "Usage: rvereduce unpack --from FILE [--to DIR]\n"
    "\n"
    "Writes the files of the packed model FILE (\"rvereduce pack\") into DIR\n"
    "(default: the current folder; made where missing), each replacing the\n"
    "file of its name. An archive with anything but a model's own files (another\n"
    "name, a folder, a link, a path) is refused and nothing is written.\n"
    "\n"
    "Options:\n"
    "  --from FILE             the packed model\n"
    "  --to DIR                where its files go (default: the current folder)\n"
    "  --quiet                 nothing on standard output\n"
    "  --help                  this text\n";

/// "train --steps 10": the command and the options its records depend on.
std::string made_with(const std::string& command, const std::string& options) {
    // With no options left the bare command is returned, so the record has no trailing blank. The
    // callers name --quiet, --verbose, --jobs and the file names when they ask for the given
    // options: these steer output or speed and do not belong in a record of how the results were
    // made.
    return options.empty() ? command : command + " " + options;
}

/// The options random inclusions and spheres share: their count, fraction,
/// seed, spread of the radii and gap.
template <class Layout>
void read_random_layout(const Options& o, Layout& layout) {
    // The dereference needs --inclusions to be present. run_mesh guarantees that, since it enters
    // the inclusion branch only after has("--inclusions"); a new caller must make the same check
    // first.
    layout.count = *o.integer("--inclusions");
    const auto f = o.real("--fraction");
    // The fraction has no default, unlike spread and gap below, because a count of inclusions
    // alone does not fix their size. The next line dereferences f, so this code relies on o.bad
    // leaving the function by an exception.
    if (!f) o.bad("--inclusions needs --fraction");
    layout.fraction = *f;
    if (const auto s = o.text("--seed")) {
        const std::string& t = *s;
        // from_chars takes neither leading blanks nor a plus sign and does not depend on the
        // locale. It stops at the first character it cannot use, so "12x" would yield 12;
        // comparing end with the end of the text is what turns that into an error. A number too
        // large for the seed's type is reported through ec.
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), layout.seed);
        if (ec != std::errc() || end != t.data() + t.size() || t.empty())
            o.bad("--seed: expected a non-negative integer, found \"" + t + "\"");
    }
    // value_or is given the field's own present value, so an absent option leaves the default of
    // the layout type in place. Circles and spheres can thus have different defaults although they
    // share this template.
    layout.spread = o.real("--spread").value_or(layout.spread);
    layout.gap = o.real("--gap").value_or(layout.gap);
}

/// `mesh --dim 3 --inclusions N`: random spheres on a grid of voxels.
void run_mesh_spheres(const Options& o, const Streams& io) {
    // These options belong to the single circle or sphere of the grid, or to gmsh meshing.
    // Refusing them here matters because nothing below reads them: they would otherwise be
    // accepted and have no effect.
    for (const char* other : {"--inclusion-elements", "--radius", "--centre", "--size"})
        if (o.has(other)) o.bad(std::string(other) + " and --dim 3 --inclusions exclude each other");
    SphereLayout layout;
    read_random_layout(o, layout);
    layout.cells = o.integer("--cells").value_or(layout.cells);
    if (layout.cells < 1) o.bad("--cells: expected a positive number of voxels per edge");
    const auto tolerance = o.real("--tolerance");
    // Written as !(x >= 0) and not as x < 0, the test also catches a NaN, for which both
    // comparisons are false. The same form is used for the other real-valued limits in these
    // commands.
    if (tolerance && !(*tolerance >= 0)) o.bad("--tolerance: expected a tolerance of at least 0");
    const std::vector<Sphere> spheres = place_spheres(layout);
    const Mesh mesh = voxelise_spheres(layout, spheres);
    // The share is counted in voxels, not computed from the radii. With 32 voxels per edge there
    // are 32768 of them, so 6554 voxels of phase 2 give a share of about 0.20001. The cast makes
    // the division a floating-point one; two integers would give 0.
    const double share = static_cast<double>(count_phase(mesh, 2)) / mesh.numel;
    // This case is tested before the tolerance, so that a grid too coarse for its spheres is named
    // as such even when no --tolerance was given. A sphere much smaller than a voxel can lie
    // between the centres and then contributes nothing to phase 2.
    if (count_phase(mesh, 2) == 0)
        fail_input("--cells " + std::to_string(layout.cells) + ": no voxel centre lies in a sphere; raise --cells");
    // Without --tolerance the share is not compared at all. That differs from circular inclusions,
    // where InclusionLayout brings a default tolerance along and mesh_inclusions receives it.
    if (tolerance && !(std::abs(share - layout.fraction) <= *tolerance))
        fail_input("--cells " + std::to_string(layout.cells) + ": the voxels' sphere fraction " + shortest(share) +
                   " misses --fraction " + shortest(layout.fraction) + " by more than --tolerance " + shortest(*tolerance) +
                   "; raise --cells");
    // Both checks come before write_mesh, so that a cell refused by them does not replace mesh
    // files already in the folder. The result of find_periodicity is dropped; it is called for the
    // error it raises.
    check_solid_mesh(mesh);
    find_periodicity(mesh);  // refused here, not at the first solve, where faces do not match
    write_mesh(mesh, ".");
    if (o.has("--materials")) write_materials(materials_file, builtin_laws(mesh.nph));
    if (o.has("--quiet")) return;
    io.console.put(Say() << "Placed" << layout.count << "spheres (seed " + std::to_string(layout.seed) + "), least gap="
                         << least_gap(spheres));
    // The list counts from 1 while the vector counts from 0. Together with the seed in the line
    // before, it lets a user compare the placements of two runs.
    for (std::size_t i = 0; i < spheres.size(); ++i)
        io.console.put(Say() << "Sphere" << static_cast<std::int32_t>(i + 1) << "x=" << spheres[i].x << "y=" << spheres[i].y
                             << "z=" << spheres[i].z << "radius=" << spheres[i].r);
    io.console.put(Say() << "Wrote nodes_micro.dat with" << mesh.numnp << "nodes and elements_micro.dat with"
                         << mesh.numel << "hexahedra (" + std::to_string(layout.cells) + "^3 voxels).");
    print_volumes(mesh, 2, io.console);
    if (o.has("--materials")) io.console.put(Say() << "Wrote materials.toml with the built-in laws of phases 1 and 2.");
}

/// `mesh --inclusions N`: a cell of random circular inclusions, meshed by gmsh.
void run_mesh_inclusions(const Options& o, const Streams& io) {
    // The branch to spheres has to come before the exclusions below, because --cells is refused
    // for circles but sets the voxels per edge for spheres. An absent --dim means 2 and falls
    // through to the circles.
    if (const auto dim = o.integer("--dim"); dim && *dim != 2) {
        if (*dim != 3) o.bad("--dim: expected 2 or 3");
        return run_mesh_spheres(o, io);
    }
    // The options listed here describe the regular grid and its one circle. gmsh chooses the
    // elements of this cell from --size, so a number of elements per edge would have nothing to
    // act on.
    for (const char* other : {"--cells", "--inclusion-elements", "--radius", "--centre"})
        if (o.has(other)) o.bad(std::string(other) + " and --inclusions exclude each other");
    InclusionLayout layout;
    read_random_layout(o, layout);
    // Size and tolerance are read here and not in read_random_layout, since SphereLayout is filled
    // from --cells instead and keeps its optional tolerance outside the layout.
    layout.size = o.real("--size").value_or(layout.size);
    layout.tolerance = o.real("--tolerance").value_or(layout.tolerance);
    if (!(layout.tolerance >= 0)) o.bad("--tolerance: expected a tolerance of at least 0");
    // The placement is kept in its own variable because it is used twice: mesh_inclusions meshes
    // it, and the summary lists the circles with their exact radii. Those radii differ slightly
    // from what the mesh holds, whose circles are polygons.
    const std::vector<Inclusion> incl = place_inclusions(layout);
    const Mesh mesh = mesh_inclusions(layout, incl);
    write_mesh(mesh, ".");
    if (o.has("--materials")) write_materials(materials_file, builtin_laws(mesh.nph));
    if (o.has("--quiet")) return;
    io.console.put(Say() << "Placed" << layout.count << "inclusions (seed " + std::to_string(layout.seed) + "), least gap="
                         << least_gap(incl));
    for (std::size_t i = 0; i < incl.size(); ++i)
        io.console.put(Say() << "Inclusion" << static_cast<std::int32_t>(i + 1) << "x=" << incl[i].x << "y=" << incl[i].y
                             << "radius=" << incl[i].r);
    io.console.put(Say() << "Wrote nodes_micro.dat with" << mesh.numnp << "nodes and elements_micro.dat with"
                         << mesh.numel << "elements.");
    print_phases(mesh, 2, io.console);
    if (o.has("--materials")) io.console.put(Say() << "Wrote materials.toml with the built-in laws of phases 1 and 2.");
}

/// The end of every 3-D `mesh`: the checks, the files, the summary
/// ("<head> n nodes, m hexahedra.", the extent, the phases).
void finish_solid_mesh(const Options& o, const Streams& io, const Mesh& mesh, const std::string& head,
                       const std::vector<std::string>& names) {
    // The check stands before the first write, so a refused mesh leaves the folder's present files
    // alone. materials.toml is written only after the mesh files, with one built-in law for each
    // phase up to mesh.nph.
    check_solid_mesh(mesh);
    write_mesh(mesh, ".");
    if (o.has("--materials")) write_materials(materials_file, builtin_laws(mesh.nph));
    if (o.has("--quiet")) return;
    std::array<double, 3> lo{}, hi{};
    for (int d = 1; d <= 3; ++d) {
        // The bounds start from node 1 and not from zero: a cell reaching from x = 2 to x = 3
        // would otherwise be reported as starting at 0. Components and nodes are numbered from 1
        // in mesh.xx, hence the d - 1 for the arrays; the mesh must hold at least one node.
        lo[d - 1] = hi[d - 1] = mesh.xx(d, 1);
        for (std::int32_t n = 1; n <= mesh.numnp; ++n)
            lo[d - 1] = std::min(lo[d - 1], mesh.xx(d, n)), hi[d - 1] = std::max(hi[d - 1], mesh.xx(d, n));
    }
    io.console.put(Say() << head << mesh.numnp << "nodes," << mesh.numel << element_plural(mesh.kin) + ".");
    io.console.put(Say() << "Cell: x from" << lo[0] << "to" << hi[0] << ", y from" << lo[1] << "to" << hi[1]
                         << ", z from" << lo[2] << "to" << hi[2]);
    // names is empty for a voxel image, whose phases are bare ids, and carries the names of the
    // physical groups for a gmsh mesh.
    print_volumes(mesh, mesh.nph, io.console, names);
    io.console.put(Say() << "Wrote nodes_micro.dat and elements_micro.dat.");
    if (o.has("--materials"))
        io.console.put(Say() << "Wrote materials.toml with the built-in laws of phases 1 to" << mesh.nph);
}

/// `mesh --from IMAGE.vti`: one hexahedron per voxel, the phases the ids of
/// its cell array.
void run_mesh_image(const Options& o, const Streams& io, const std::string& file) {
    // The test stands here and not in run_mesh_from, because --phases is a valid companion of
    // --from and only the file's extension decides that it has no meaning.
    if (o.has("--phases")) o.bad("--phases names gmsh's physical groups; an image's phases are its ids");
    const vtk::Image im = vtk::read_image(file, o.text("--phase-array").value_or(""));
    const Mesh mesh = image_mesh(im.cells, im.origin, im.spacing, im.values, file);
    // The ids must have no gaps. If nph is 3 and no voxel has id 2, the loop stops at phase 2.
    // Later steps depend on this: reduce asks for at least one sample point in each phase, and an
    // empty phase has no Gauss point to choose from.
    for (int p = 1; p <= mesh.nph; ++p)
        if (count_phase(mesh, p) == 0)
            fail_input(file + ": phase " + std::to_string(p) + " has no voxel; every phase from 1 to " +
                       std::to_string(mesh.nph) + " needs voxels of its id in array \"" + im.array + "\"");
    // The laws of the phases, where the folder states them: an id without one is refused now.
    if (!o.has("--materials") && std::filesystem::exists(materials_file)) read_materials(materials_file, mesh.nph);
    // The head ends in a colon because finish_solid_mesh continues the sentence with the counts of
    // nodes and elements. The last argument, an empty list, stands for phases without names.
    finish_solid_mesh(o, io, mesh, "Read " + file + " (VTK image, " + im.storage + ", array \"" + im.array + "\"):", {});
}

/// `mesh --from FILE`: a gmsh mesh of the cell, or a voxel image.
void run_mesh_from(const Options& o, const Streams& io) {
    // A file brings its own cell, so the options that shape a generated cell are refused together.
    // --dim gets a message of its own below, since it is the file's content that settles the
    // dimension.
    for (const char* other : {"--cells", "--inclusion-elements", "--fraction", "--radius", "--centre", "--inclusions"})
        if (o.has(other)) o.bad(std::string(other) + " and --from exclude each other");
    if (o.has("--dim")) o.bad("--dim and --from exclude each other (the file gives the dimension)");
    // The dereference relies on run_mesh having tested has("--from") before calling.
    const std::string file = *o.text("--from");
    // The extension alone selects the reader, and the comparison is case-sensitive: "cell.vti" is
    // read as an image, while "cell.VTI" goes on to the gmsh reader.
    if (std::filesystem::path(file).extension() == ".vti") return run_mesh_image(o, io, file);
    // From here on the file is not an image, so an array name can have no use. The test must
    // follow the branch above, where the same option is valid.
    if (o.has("--phase-array")) o.bad("--phase-array needs --from with a .vti image");
    std::vector<std::string> names;
    if (const auto p = o.text("--phases")) {
        // Splits the list at its commas, keeping the order, since the position of a name is its
        // phase number. For "A,B" the first pass stores "A" and moves to index 2; the second finds
        // no comma, stores the rest "B" and ends the loop. "A,,B" and "A," both produce an empty
        // piece and are refused.
        std::size_t at = 0;
        for (;;) {
            const std::size_t comma = p->find(',', at);
            names.push_back(p->substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            if (names.back().empty()) o.bad("--phases: expected names separated by commas, found \"" + *p + "\"");
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
    }
    // read_gmsh fills this beside the mesh: whether the file was binary, which goes into the
    // summary, and a name for each phase, which the messages below use.
    GmshInfo info;
    const Mesh mesh = read_gmsh(file, names, &info);
    const bool solid = mesh.kin.dim == 3;
    // A phase without elements is refused before anything is written. This can happen when the
    // numbers of the physical groups leave a gap, for example groups 1 and 3 without a group 2.
    for (int p = 1; p <= mesh.nph; ++p)
        if (count_phase(mesh, p) == 0) {
            // phase_names counts from 0 and phases from 1, hence p - 1. A group without a name
            // leaves an empty string, and the message then gives the number alone.
            const std::string& name = info.phase_names[static_cast<std::size_t>(p - 1)];
            fail_input(file + ": phase " + std::to_string(p) + (name.empty() ? "" : " (\"" + name + "\")") +
                       " has no element; every phase from 1 to " + std::to_string(mesh.nph) + " needs a physical " +
                       (solid ? "volume" : "surface") + " group with elements");
        }
    // Volume meshes part here and share their ending with the voxel images. What follows is for
    // quadrilaterals only: check_mesh, the pairing of opposite edges, and the extent in two
    // directions.
    if (solid) return finish_solid_mesh(o, io, mesh, "Read " + file + (info.binary ? " (gmsh 4.1, binary):" : " (gmsh 4.1, ASCII):"), info.phase_names);
    check_mesh(mesh);
    try {
        // Called for its error alone; the pairs it finds are not kept. An unpaired edge is thus
        // reported while the user still has the gmsh file at hand, and not by a later solve that
        // sees just the numbers in nodes_micro.dat.
        find_periodicity(mesh);
    } catch (const Error& e) {
        // The pairing names a node of nodes_micro.dat, which is not written yet.
        std::string why = e.what();
        // Cuts the file name from the front of the message. at is the index of the colon, and at +
        // 2 skips the colon and the blank, so "nodes_micro.dat: node 7 has ..." becomes "node 7
        // has ...". A message without that pattern is passed on whole.
        if (const std::size_t at = why.find(": node "); at != std::string::npos) why = why.substr(at + 2);
        fail_input(file + ": " + why +
                   "; in gmsh, make the opposite edges periodic before meshing (Periodic Curve{right} = {left} "
                   "Translate{lx, 0, 0}; and likewise top and bottom)");
    }
    write_mesh(mesh, ".");
    if (o.has("--materials")) write_materials(materials_file, builtin_laws(mesh.nph));
    if (o.has("--quiet")) return;
    // As in the 3-D summary, the extent starts from the first node instead of from zero, so that a
    // cell away from the origin is reported where it lies.
    double x0 = mesh.xx(1, 1), x1 = x0, y0 = mesh.xx(2, 1), y1 = y0;
    for (std::int32_t n = 1; n <= mesh.numnp; ++n) {
        x0 = std::min(x0, mesh.xx(1, n)), x1 = std::max(x1, mesh.xx(1, n));
        y0 = std::min(y0, mesh.xx(2, n)), y1 = std::max(y1, mesh.xx(2, n));
    }
    io.console.put(Say() << "Read " + file + (info.binary ? " (gmsh 4.1, binary):" : " (gmsh 4.1, ASCII):") << mesh.numnp
                         << "nodes," << mesh.numel << "quadrilaterals.");
    io.console.put(Say() << "Cell: x from" << x0 << "to" << x1 << ", y from" << y0 << "to" << y1);
    print_phases(mesh, mesh.nph, io.console, info.phase_names);
    io.console.put(Say() << "Wrote nodes_micro.dat and elements_micro.dat.");
    if (o.has("--materials"))
        io.console.put(Say() << "Wrote materials.toml with the built-in laws of phases 1 to" << mesh.nph);
}

// Chooses among four sources of a cell: a file, random circles, random spheres, or the grid with
// one circle or sphere. The order matters: a source's own options are refused only once it is
// known that the source was not chosen, so each has at least one test after its branch.
void run_mesh(const Options& o, const Streams& io) {
    const int dim = o.integer("--dim").value_or(2);
    if (dim != 2 && dim != 3) o.bad("--dim: expected 2 or 3");
    if (o.has("--from")) return run_mesh_from(o, io);
    if (o.has("--phases")) o.bad("--phases needs --from");
    if (o.has("--phase-array")) o.bad("--phase-array needs --from with a .vti image");
    if (o.has("--inclusions")) return run_mesh_inclusions(o, io);
    // Reached only when neither --from nor --inclusions was given. The options would be read by
    // nobody on the grid, so they end in an error instead of being passed over.
    for (const char* other : {"--seed", "--spread", "--gap", "--size", "--tolerance"})
        if (o.has(other)) o.bad(std::string(other) + " needs --inclusions");
    // Radius, fraction and element count are three ways to fix one unknown, the radius. With two
    // of them given there would be no rule for which one wins.
    o.exclusive({"--radius", "--fraction", "--inclusion-elements"});
    // The defaults for elements per edge and centre differ between the two dimensions, so the
    // layout is chosen first and the options then overwrite single fields of it.
    CellLayout layout = dim == 3 ? default_layout_3d() : CellLayout{};
    layout.n = o.integer("--cells").value_or(layout.n);
    if (layout.n < 1) o.bad("--cells: expected a positive number of elements per edge");
    // A centre outside the cell stands for its periodic image inside.
    const auto wrapped = [](double v) { return v >= 0 && v <= 1 ? v : v - std::floor(v); };
    // The option needs exactly as many values as the cell has dimensions. wrapped leaves values
    // from 0 to 1 as they are, both ends included, and maps others by their fractional part: 1.25
    // becomes 0.25 and -0.2 becomes 0.8. Because distances are taken across the periodic boundary,
    // the shifted centre describes the same cell.
    if (const auto c = o.reals("--centre", static_cast<std::size_t>(dim))) {
        layout.cx = wrapped((*c)[0]), layout.cy = wrapped((*c)[1]);
        if (dim == 3) layout.cz = wrapped((*c)[2]);
    }
    // The count is kept as a double because N^3 leaves the range of a 32-bit int early: 1300^3 is
    // about 2.197e9, above 2147483647. The default cells give 56^2 = 3136 and 16^3 = 4096.
    double total = static_cast<double>(layout.n) * layout.n;
    if (dim == 3) total *= layout.n;
    if (const auto r = o.real("--radius")) {
        if (*r < 0) o.bad("--radius: expected a radius of at least 0");
        layout.radius = *r;
    } else {
        // The last argument separates the two requests. With true the circle must hold exactly K
        // centres; with false, used for a fraction, the nearest count that a circle can hold is
        // accepted.
        if (const auto k = o.integer("--inclusion-elements")) {
            layout.radius = radius_for_count(layout, *k, true);
        } else {
            // Without an option the default fraction gives 622/3136 x 3136 = 622 elements for N =
            // 56, and 812.4, rounded to 812, for the 3-D grid of 16^3. lround is needed because
            // the product may come out just below a whole number, which a plain cast would cut to
            // the count below.
            const double f = o.real("--fraction").value_or(622.0 / 3136.0);
            if (!(f >= 0 && f <= 1)) o.bad("--fraction: expected a fraction between 0 and 1");
            layout.radius = radius_for_count(layout, static_cast<int>(std::lround(f * total)), false);
        }
    }
    const Mesh mesh = make_unit_cell(layout);
    write_mesh(mesh, ".");
    if (o.has("--materials")) write_materials(materials_file, builtin_laws(mesh.nph));
    if (o.has("--quiet")) return;
    const int n1 = count_phase(mesh, 1), n2 = count_phase(mesh, 2);
    io.console.put(Say() << "Wrote nodes_micro.dat with" << mesh.numnp << "nodes and elements_micro.dat with"
                         << mesh.numel << "elements.");
    io.console.put(Say() << "Phase 1 (matrix):" << n1 << "elements," << mesh.kin.ngauss * n1 << "Gauss points.");
    // n2 / total is a floating-point division because total is a double; for the default cell it
    // is 622 / 3136, or 19.83 %. It is the fraction reached, which can differ from the one asked
    // for where the count was rounded.
    io.console.put(Say() << "Phase 2 (inclusion):" << n2 << "elements, radius=" << layout.radius
                         << ", volume fraction=" << percent(n2 / total));
    if (o.has("--materials")) io.console.put(Say() << "Wrote materials.toml with the built-in laws of phases 1 and 2.");
}

/// What the reports call the strain path of --load, --path or --direction.
std::string path_name(const Options& o) {
    // The result is a label for records and messages and is not read back as a path. The amplitude
    // and the steps leave no trace in it: a run with --amplitude 2 and no direction is still
    // called "driver".
    if (const auto f = o.text("--load")) return *f;
    if (const auto f = o.text("--path")) return *f;
    if (const auto d = o.text("--direction")) return "direction " + *d;
    return "driver";
}

/// The strain path of --path, or of --direction, --amplitude and --steps.
StrainPath strain_path(const Options& o) {
    // The pairs are tested one by one because the options do not all exclude each other: a
    // direction may go with an amplitude and a number of steps, while a file or a load case
    // already fixes all three.
    for (const char* other : {"--path", "--direction", "--amplitude", "--steps"}) o.exclusive({"--load", other});
    // An empty path is not an error here. The caller reads the load case itself and takes its
    // branch for one; the path is then not used.
    if (o.has("--load")) return {};
    o.exclusive({"--path", "--direction"});
    o.exclusive({"--path", "--amplitude"});
    o.exclusive({"--path", "--steps"});
    if (const auto file = o.text("--path")) return read_path(*file);
    Vec3 dir = driver_direction;
    if (const auto d = o.reals("--direction", 3)) dir = {(*d)[0], (*d)[1], (*d)[2]};
    // The driver's shape is one full cycle over t from 0 to 4. With 80 steps t grows by 4/80 =
    // 0.05, so step 20 is at t = 1, where sin(1.571) is practically 1, and step 80 ends at
    // sin(6.284), practically 0. More steps refine the same cycle and do not lengthen it.
    return driver_path(dir, o.real("--amplitude").value_or(1.0), o.integer("--steps").value_or(80));
}

/// The strain path of six components of --direction, --path (none with --load).
StrainPath6 strain_path6(const Options& o) {
    // The same rules as in strain_path, repeated because the two return different types. A change
    // to which options may be combined has to be made in both functions.
    for (const char* other : {"--path", "--direction", "--amplitude", "--steps"}) o.exclusive({"--load", other});
    if (o.has("--load")) return {};
    o.exclusive({"--path", "--direction"});
    o.exclusive({"--path", "--amplitude"});
    o.exclusive({"--path", "--steps"});
    if (const auto file = o.text("--path")) return read_path6(*file);
    std::array<double, 6> dir = driver_direction6;
    // reals is asked for six values, which is what makes the copy into the fixed array of six fit.
    if (const auto d = o.reals("--direction", 6)) std::copy(d->begin(), d->end(), dir.begin());
    return driver_path6(dir, o.real("--amplitude").value_or(1.0), o.integer("--steps").value_or(80));
}

/// The strain path of a cell of `kin`: that of strain_path in plane strain;
/// in 3-D six components per step (--direction, --path), the driver's
/// direction embedded at 11 and 12 by default.
std::vector<StateVec> state_path(const Options& o, const Kinematics& kin) {
    // Three components mean plane strain, so three values are expected after --direction and on
    // each line of a path file; otherwise six are. The kinematics must therefore be known before
    // the path options are parsed.
    if (kin.ncomp == 3) {
        const StrainPath p = strain_path(o);
        return {p.begin(), p.end()};
    }
    const StrainPath6 p = strain_path6(o);
    std::vector<StateVec> out;
    out.reserve(p.size());
    for (const auto& e : p) out.emplace_back(std::span<const double>(e));
    return out;
}

/// Threads of a full field solved alone: as many as pay off on a cell.
int default_threads() { return std::clamp(usable_cores(), 1, 4); }

/// The full-field solver's options --rtol, --atol, --max-iter, --solver and
/// --threads (`threads` where not given).
SolverOptions solver_options(const Options& o, int threads = 1) {
    SolverOptions opts;
    // The default depends on the caller. Commands that solve one field at a time pass
    // default_threads(); train passes nothing and gets 1, because it runs several paths side by
    // side and its --jobs already spends the cores.
    opts.threads = o.integer("--threads").value_or(threads);
    if (opts.threads < 1) o.bad("--threads: expected at least 1");
    opts.rtol = o.real("--rtol").value_or(opts.rtol);
    opts.atol = o.real("--atol").value_or(opts.atol);
    opts.max_iter = o.integer("--max-iter").value_or(opts.max_iter);
    // The name is translated at once, so the solver sees a kind and not a text. Where the option
    // is absent the text "auto" goes the same way, which keeps a single route for both cases.
    opts.solver = solver_kind(o.text("--solver").value_or("auto"));
    // Zero is accepted for either tolerance: it switches that criterion's slack off and leaves the
    // other to decide. The negated comparisons refuse NaN as well as negative numbers.
    if (!(opts.rtol >= 0) || !(opts.atol >= 0)) o.bad("--rtol and --atol must not be negative");
    if (opts.max_iter < 0) o.bad("--max-iter: expected at least 0 corrections");
    opts.cut_depth = o.integer("--cut-depth").value_or(opts.cut_depth);
    // Each halving doubles the number of parts a step may be cut into. At the upper limit of 30
    // the smallest part is 1/2^30 of the step, about 9.3e-10; 0 means that a step is not cut.
    if (opts.cut_depth < 0 || opts.cut_depth > 30) o.bad("--cut-depth: expected 0 to 30 halvings");
    if (const auto rate = o.real("--strain-rate")) {
        // Infinity passes the test for a positive number, so isfinite is needed as well: it would
        // make the duration |strain increment| / R zero. At R = 0.01, for example, an increment of
        // norm 0.001 lasts 0.1 s. Without the option the field keeps its default.
        if (!(*rate > 0) || !std::isfinite(*rate)) o.bad("--strain-rate: expected a positive strain rate (1/s)");
        opts.strain_rate = *rate;
    }
    return opts;
}

/// The laws of materials.toml in the current folder (for phases 1..nph),
/// their table on `summary`; without the file the built-in laws, silently.
FolderMaterials use_materials(SolverOptions& opts, int nph, const Console& summary) {
    // Changes opts only when a file was read: opts.laws then holds the file's laws, otherwise it
    // stays as it was, which stands for the built-in ones. The returned value tells callers which
    // case applied and where the file lies, for their list of input files and for the training
    // record.
    FolderMaterials fm = folder_materials("", nph);
    if (fm.read) {
        print_materials(summary, fm.file.string(), fm.laws);
        opts.laws = fm.laws;
    }
    return fm;
}

/// What every command that solves reads besides its options' files.
std::vector<NamedFile> mesh_and_materials(const FolderMaterials& fm) {
    // Each entry pairs a phrase for the message with a path. The callers add the files named by
    // their own options and pass the list to refuse_shared_files, which compares it with the files
    // about to be written.
    std::vector<NamedFile> in{{"the mesh's nodes", "nodes_micro.dat"}, {"the mesh's elements", "elements_micro.dat"}};
    if (fm.read) in.push_back({"the materials", fm.file});
    return in;
}

// Solves the cell along a strain path or a load case. The order keeps costly and destructive work
// last: options first, then the mesh and its laws, then the test that no output is also an input,
// and only after that the solver, which writes its files as it goes.
void run_solve(const Options& o, const Streams& io) {
    o.exclusive({"--snapshots", "--no-snapshots"});
    SolverOptions opts = solver_options(o, default_threads());
    // Zero is an internal mark for "take the largest phase number of the mesh". A user who types
    // --nph 0 must not reach that meaning by accident, so the test below asks whether the option
    // was given, not just for its value.
    opts.nph = o.integer("--nph").value_or(0);
    opts.verbose = o.has("--verbose");
    if (o.has("--nph") && opts.nph < 1) o.bad("--nph: expected a phase number of at least 1");

    // The dimension is fetched from the folder ahead of the whole mesh, since it decides whether
    // three or six strain components are expected. Faulty path options are thus reported before a
    // large mesh is read.
    const std::vector<StateVec> path = state_path(o, mesh_kinematics("."));
    opts.path = path_name(o);
    // Path files per step and a constant strain rate are tied to strain paths. A load case states
    // the times of its blocks itself, so a rate beside it would give the same step two durations.
    o.exclusive({"--load", "--vtu"});
    o.exclusive({"--load", "--strain-rate"});
    for (const char* name : {"--output", "--csv"})
        if (o.has(name) && !o.has("--load")) o.bad(std::string(name) + " needs --load");
    std::optional<LoadCase> lc;
    if (const auto file = o.text("--load")) lc = read_load_case(*file);

    const bool quiet = o.has("--quiet");
    // summary and io.console are kept apart on purpose: the first falls silent under --quiet,
    // while the second is still passed to the solver, so that --verbose output does not depend on
    // --quiet.
    const Console summary = quiet ? Console() : io.console;
    const Mesh mesh = read_mesh(".");
    // The laws are checked for as many phases as will be solved with, so --nph goes before the
    // mesh's own count. With --nph 2 on a mesh of phase 1 only, laws for two phases are read.
    const FolderMaterials fm = use_materials(opts, opts.nph > 0 ? opts.nph : mesh.nph, summary);
    if (o.has("--show-phases")) print_phases(mesh, opts.nph > 0 ? opts.nph : mesh.nph, summary, {}, opts.laws);
    SolveFiles files;
    const std::string snapfile = o.text("--snapshots").value_or("snapshots_full.bin");
    if (!o.has("--no-snapshots")) files.snapshots = snapfile;
    files.vtu = o.has("--vtu");
    // The text is stored with the records. Options that change only where the output goes, how
    // much is printed or how many threads work are named here to keep them apart from those that
    // change the numbers.
    files.options =
        made_with("solve", o.given({"--quiet", "--snapshots", "--no-snapshots", "--vtu", "--verbose", "--threads"}));
    std::string result;
    const bool csv = o.has("--csv");
    // stem() drops both the folder and the extension, so "cases/tension.toml" writes
    // "tension.res", or "tension.csv" with --csv, into the current folder. For a strain path the
    // name stays empty, which the closing message uses as its sign that there is no such file.
    if (lc) result = o.text("--output").value_or(std::filesystem::path(*o.text("--load")).stem().string() + (csv ? ".csv" : ".res"));
    {
        // The test must run before the solver opens its outputs: a --snapshots name equal to the
        // path file would otherwise empty the input. Only files that this run will really write
        // are listed, so the result file enters with a load case and the snapshots enter unless
        // they are switched off.
        std::vector<NamedFile> in = mesh_and_materials(fm), out{{"the stress record", files.sigeps}};
        if (const auto f = o.text("--path")) in.push_back({"--path", *f});
        if (const auto f = o.text("--load")) in.push_back({"--load", *f});
        if (lc) out.push_back({"--output", result});
        if (files.snapshots) out.push_back({"--snapshots", *files.snapshots});
        refuse_shared_files(in, out);
    }
    if (lc) {
        // No progress stream is passed under --verbose, because the bar and the lines of the
        // Newton iterations would be written into each other. --quiet drops the bar for the
        // plainer reason that nothing should be shown.
        const SolveSummary sum = solve_load_case(mesh, *lc, opts, files, result, csv, summary, io.console,
                                                 quiet || opts.verbose ? nullptr : io.progress);
        summary.put(Say() << "Load case " + lc->file + ":" << sum.steps << "increments with"
                          << static_cast<std::int32_t>(sum.corrections) << "Newton corrections of the cell.");
    } else {
        const SolveSummary sum =
            solve_path(mesh, path, opts, files, summary, io.console, quiet || opts.verbose ? nullptr : io.progress);
        summary.put(Say() << "Solved" << sum.steps << "steps with" << static_cast<std::int32_t>(sum.corrections)
                          << "Newton corrections.");
    }
    // The sentence grows with the files written, so it must use the same conditions as the calls
    // above. sigeps_full.dat appears in both branches; the result file is put before it only where
    // its name is not empty.
    Say wrote;
    wrote << "Wrote " + (result.empty() ? std::string() : result + ", ") + "sigeps_full.dat";
    if (files.snapshots) wrote << ", " << snapfile;
    if (files.vtu) wrote << ", full_*.vtu, full.pvd";
    summary.put(wrote << ".");
}

/// `train --adaptive`: trains, reduces to --modes and --points (default 6
/// and 10 per phase) in a scratch folder, and runs that model and the full
/// field along `--candidates` (default 4) seeded random non-proportional
/// paths reaching the largest trained strain norm; while the worst of them
/// is off by more than --max-error and the set has fewer than --max-paths
/// paths, that path joins the training (a new candidate takes its place)
/// and the round starts again.
void adaptive_training(const Options& o, const Streams& io, const Mesh& mesh, const FolderMaterials& fm,
                       const SolverOptions& opts, std::vector<TrainingPath> paths, const std::string& snapfile,
                       const std::string& stressfile, unsigned jobs) {
    // Unlike reduce, this has no default tolerance: the tolerance is what ends the loop early, so
    // the user has to state it. Zero is refused too, since a reduced model would hardly ever reach
    // it.
    const auto tol = o.real("--max-error");
    if (!tol || !(*tol > 0)) o.bad("--adaptive needs a positive --max-error");
    // The limit counts the starting paths as well. With the default set of six it becomes 10,
    // which leaves room for four additions; a limit equal to the starting number allows one round
    // and no addition.
    const int max_paths = o.integer("--max-paths").value_or(static_cast<int>(paths.size()) + 4);
    if (max_paths < static_cast<int>(paths.size()))
        o.bad("--max-paths: expected at least the " + std::to_string(paths.size()) + " paths to start from");
    const int candidates = o.integer("--candidates").value_or(4);
    if (candidates < 1) o.bad("--candidates: expected at least 1");
    const int nn = o.integer("--modes").value_or(6);
    // The vector begins with ten points for each phase and is replaced as a whole by --points. The
    // length test below therefore matters only for a list typed by the user.
    std::vector<int> points(static_cast<std::size_t>(mesh.nph), 10);
    if (const auto c = o.integers("--points")) points = *c;
    if (static_cast<int>(points.size()) != mesh.nph) o.bad("--points: expected one count per phase");
    const bool quiet = o.has("--quiet");
    const Console summary = quiet ? Console() : io.console;
    const int steps = o.integer("--steps").value_or(80);
    namespace fs = std::filesystem;
    // The folder has a fixed name below the current one, and the training files are rewritten in
    // each round, so two adaptive runs need separate working folders.
    const fs::path scratch = "adaptive.part";
    // A guard whose destructor removes the scratch folder on each way out: the two returns of the
    // loop and an exception from training, reduction or comparison. It uses the error_code form of
    // remove_all, since throwing from a destructor during an exception would end the program.
    struct Removal {
        fs::path p;
        ~Removal() {
            std::error_code e;
            fs::remove_all(p, e);
        }
    } removal{scratch};
    // pool holds all candidate paths of the run, and active the indices of those tested in the
    // present round. Replacing an index is enough to swap a candidate; the pool itself is not
    // changed after it is drawn.
    std::vector<StrainPath> pool;
    std::vector<std::size_t> active;
    // The loop has no condition of its own. It ends when the worst candidate is within the
    // tolerance, when the path limit is reached, or by an exception; each round that does neither
    // adds one path, so the limit bounds the number of rounds.
    for (int round = 1;; ++round) {
        // The whole set is solved again in each round, not just the path added last, and the two
        // training files are replaced. At both returns below they therefore hold exactly the paths
        // counted in the message.
        const TrainSummary sum = train(mesh, paths, opts, snapfile, stressfile, nullptr, io.console, jobs,
                                       made_with("train", o.given({"--jobs", "--quiet", "--verbose", "--snapshots",
                                                                   "--stresses"})));
        (void)sum;
        ReduceOptions ro;
        ro.laws = fm.laws;
        ro.modes = nn;
        ro.points = points;
        // The exact rule is set here without asking --cubature, which train does not offer. It
        // matches the default of the ladder in run_reduce_to, so the error judged here belongs to
        // the kind of model that command would build.
        ro.cubature = CubatureMethod::exact;
        ro.snapshots = snapfile;
        ro.stresses = stressfile;
        const ReducedModel model = reduce_model(mesh, ro);
        std::error_code ec;
        // The folder is emptied first so that no file of a larger model from an earlier round
        // remains beside the new ones. An error of the removal itself is passed over; what counts
        // is whether the folder can be used, which the next test decides.
        fs::remove_all(scratch, ec);
        fs::create_directory(scratch, ec);
        if (ec) fail_input(scratch.string() + ": cannot create the scratch folder: " + ec.message());
        // The loader expects a complete model folder, and the reduction supplies only the model's
        // own data. The mesh files are therefore copied in before the model is written and read
        // back.
        for (const char* f : {"nodes_micro.dat", "elements_micro.dat"}) {
            fs::copy_file(f, scratch / f, ec);
            if (ec) fail_input(scratch.string() + ": cannot copy " + f + ": " + ec.message());
        }
        write_loadable_model(model, scratch);
        microstrctrvs m;
        // Reading the model back through the normal loader means that the candidates test what a
        // user of the written files would get, not the values still in memory. The laws are set
        // afterwards from the training's materials.
        setmicrostrctrvs(m, Kinematics::plane_strain_quad4(), Console(), scratch);
        m.laws = fm.laws;
        // The candidates: drawn once (the training's reach does not grow, the
        // paths added lie inside it); one that joins the training gives its
        // place to the next of the pool.
        if (pool.empty()) {
            const TrainedRange range = trained_range(read_snapshots(snapfile));
            // The pool is large enough for all rounds. Round r takes index candidates + r - 1, and
            // fewer than max_paths rounds add a path. With 4 candidates, 6 starting paths and a
            // limit of 10, the pool has 14 paths and rounds 1 to 4 use indices 4 to 7. Each path
            // has half the training's steps, at least 8.
            pool = random_paths(1001, candidates + max_paths, range.max_norm, std::max(8, steps / 2));
            for (int i = 0; i < candidates; ++i) active.push_back(static_cast<std::size_t>(i));
        }
        // A copy is used because opts also serves the next training round. The full field takes
        // the phase count and laws of the loaded model, so that both sides of the comparison
        // follow the same materials.
        SolverOptions so = opts;
        so.nph = m.nph;
        so.laws = m.laws;
        // Starting below zero makes the first candidate with an ordinary error the worst so far,
        // even if its error is exactly 0, so that at and worst describe the same path after the
        // loop.
        double worst = -1;
        std::size_t at = 0;
        for (std::size_t i = 0; i < active.size(); ++i) {
            // The full field is built anew for each candidate, so the plastic history of one path
            // does not become the start of the next. The price is setting up the cell again each
            // time.
            FullField ff(mesh, so);
            const Comparison c = compare_models(m, ff, pool[active[i]], nullptr, 0.0);
            const double e = std::max({c.largest[0], c.largest[1], c.largest[2]});
            if (e > worst) worst = e, at = i;
        }
        summary.put(Say() << "round" << round << ":" << static_cast<std::int32_t>(paths.size())
                          << "paths, worst candidate error=" << percent(worst));
        if (worst <= *tol) {
            summary.put(Say() << "Within --max-error: wrote" << static_cast<std::int32_t>(paths.size())
                              << ("paths to " + snapfile + " and " + stressfile + "."));
            return;
        }
        // Tested after the tolerance and before the path is added. A set of full size is thus
        // still judged, and the files on disk need no further training round to match the list.
        if (static_cast<int>(paths.size()) >= max_paths) {
            summary.put(Say() << "--max-paths reached: wrote" << static_cast<std::int32_t>(paths.size())
                              << ("paths to " + snapfile + " and " + stressfile + "."));
            return;
        }
        paths.push_back({"adaptive " + std::to_string(round), pool[active[at]]});
        // The place of the path that joined goes to the next unused one of the pool: index 4 in
        // round 1 with four candidates, 5 in round 2. The other candidates stay, so the errors of
        // successive rounds can be compared on mostly the same paths.
        active[at] = static_cast<std::size_t>(candidates + round - 1);
    }
}

// Collects the training paths, then solves them all from the unloaded state. The list has a fixed
// order: --direction, then --path, or the default set where both are absent, then the files of
// --add-paths. Records follow this order, so changing it changes the training files.
void run_train(const Options& o, const Streams& io) {
    SolverOptions opts = solver_options(o);
    opts.verbose = o.has("--verbose");
    const double amplitude = o.real("--amplitude").value_or(1.0);
    const int steps = o.integer("--steps").value_or(80);
    if (steps < 1) o.bad("--steps: expected a positive number of steps");
    int jobs = o.integer("--jobs").value_or(usable_cores());
    if (jobs < 1) o.bad("--jobs: expected at least 1");
    // This overrides a --jobs the user gave, after that value has been checked. Paths solved side
    // by side would mix their lines on the console.
    if (opts.verbose) jobs = 1;  // the iterations' lines of one path at a time
    const bool solid = mesh_kinematics(".").dim == 3;
    std::vector<TrainingPath> paths;
    for (const std::string& d : o.all("--direction")) {
        if (solid) {
            const std::vector<double> e = o.reals_of("--direction", d, 6);
            std::array<double, 6> dir{};
            std::copy(e.begin(), e.end(), dir.begin());
            // A training path has two places for its strains, one for three components and one for
            // six. Here the middle one stays empty because the cell is 3-D; the plane-strain
            // branch below fills that one and leaves the last empty.
            paths.push_back({"direction " + d, {}, driver_path6(dir, amplitude, steps)});
            continue;
        }
        const std::vector<double> e = o.reals_of("--direction", d, 3);
        paths.push_back({"direction " + d, driver_path({e[0], e[1], e[2]}, amplitude, steps)});
    }
    for (const std::string& f : o.all("--path"))
        paths.push_back(solid ? TrainingPath{f, {}, read_path6(f)} : TrainingPath{f, read_path(f), {}});
    // The default set is taken only when neither option named a path. --add-paths is handled
    // afterwards for this reason: its files are to join the default set, not to replace it.
    if (paths.empty()) paths = solid ? default_training3(steps, amplitude) : default_training(steps, amplitude);
    std::vector<std::string> added;
    for (const std::string& d : o.all("--add-paths")) {
        std::error_code ec;
        // The error_code form makes a missing or unreadable folder a plain "false", so the user
        // gets the message with the option's name instead of a library exception.
        if (!std::filesystem::is_directory(d, ec)) fail_input("--add-paths: " + d + " is not a folder");
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(d, ec))
            if (e.is_regular_file() && e.path().extension() == ".dat") files.push_back(e.path().string());
        if (files.empty()) fail_input("--add-paths: " + d + " holds no path file (*.dat)");
        // directory_iterator gives its entries in no particular order. Sorting makes the order of
        // the paths, and with it the order of the records, the same on each machine. The sort is
        // within one folder; the folders keep the order of the command line.
        std::ranges::sort(files);
        added.insert(added.end(), files.begin(), files.end());
    }
    for (const std::string& f : added)
        paths.push_back(solid ? TrainingPath{f, {}, read_path6(f)} : TrainingPath{f, read_path(f), {}});

    const bool quiet = o.has("--quiet");
    const Console summary = quiet ? Console() : io.console;
    const Mesh mesh = read_mesh(".");
    const FolderMaterials fm = use_materials(opts, mesh.nph, summary);
    if (o.has("--show-phases")) print_phases(mesh, mesh.nph, summary, {}, opts.laws);
    const std::string snapfile = o.text("--snapshots").value_or("snapshots_train.bin");
    const std::string stressfile = o.text("--stresses").value_or("stresses_train.bin");
    {
        // All inputs are gathered, including each file found in the folders of --add-paths, and
        // compared with the three files this command replaces. The record of the materials is
        // among the outputs because it is written even though no option names it.
        std::vector<NamedFile> in = mesh_and_materials(fm);
        for (const std::string& f : o.all("--path")) in.push_back({"--path", f});
        for (const std::string& f : added) in.push_back({"--add-paths", f});
        const NamedFile out[] = {{"--snapshots", snapfile}, {"--stresses", stressfile},
                                 {"the record of the materials", train_materials_file}};
        refuse_shared_files(in, out);
    }
    if (o.has("--adaptive")) {
        // The material record follows the training here, so it is written only if the adaptive
        // loop ended normally. The plain training below instead ties the record and the training
        // files together through files.
        adaptive_training(o, io, mesh, fm, opts, paths, snapfile, stressfile, static_cast<unsigned>(jobs));
        write_record("", train_materials_file, fm);
        return;
    }
    // These options are in the table of train for the adaptive mode alone. The test comes after
    // that branch, so they are refused in a plain training, which would not read them.
    for (const char* name : {"--max-error", "--max-paths", "--modes", "--points", "--candidates"})
        if (o.has(name)) o.bad(std::string(name) + " needs --adaptive");
    // What reduce checks its materials against: replaced with the training
    // files (a record that cannot be written keeps the previous training).
    ResultSet files;
    if (fm.read) write_materials(train_materials_file, fm.laws, &files);
    const TrainSummary sum =
        train(mesh, paths, opts, snapfile, stressfile, quiet || opts.verbose ? nullptr : io.progress, io.console,
              static_cast<unsigned>(jobs),
              made_with("train", o.given({"--jobs", "--quiet", "--verbose", "--snapshots", "--stresses"})), &files);
    if (!fm.read) write_record("", train_materials_file, fm);  // no record: the built-in laws
    // The three lists paths, sum.steps and sum.corrections run in parallel, one entry for each
    // path in the order of the training set.
    for (std::size_t i = 0; i < paths.size(); ++i)
        summary.put(Say() << "Path" << static_cast<std::int32_t>(i + 1) << "(" << paths[i].name << "):" << sum.steps[i]
                          << "steps," << static_cast<std::int32_t>(sum.corrections[i]) << "Newton corrections.");
    // The sum is the number of records in each of the two files. The default set with its default
    // steps gives 6 x 80 = 480.
    int total = 0;
    for (const int k : sum.steps) total += k;
    summary.put(Say() << "Wrote" << total << ("snapshots to " + snapfile + " and " + stressfile + "."));
}

/// The validation's options --paths, --seed, --steps, --cycles and --threads.
ValidationOptions validation_options(const Options& o) {
    ValidationOptions vo;
    // validate offers only --threads of the solver's options, so its tolerances and iteration
    // limits are the defaults. The full fields are solved one after another, which is why the
    // default is several threads and not one as in train.
    vo.solver = solver_options(o, default_threads());
    vo.random_paths = o.integer("--paths").value_or(vo.random_paths);
    if (vo.random_paths < 0) o.bad("--paths: expected at least 0 random paths");
    if (const auto s = o.text("--seed")) {
        const std::string& t = *s;
        // The same strict reading of the seed as for random inclusions: trailing characters, a
        // sign that does not fit or an overflow end in an error, since a seed quietly cut short
        // would give other paths than the ones asked for.
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), vo.seed);
        if (ec != std::errc() || end != t.data() + t.size() || t.empty())
            o.bad("--seed: expected a non-negative integer, found \"" + t + "\"");
    }
    vo.steps = o.integer("--steps").value_or(vo.steps);
    // A random path runs from zero through three strains and back, which makes four straight legs.
    // Fewer than four steps could not give each leg one; the default of 32 amounts to eight for
    // each.
    if (vo.steps < 4) o.bad("--steps: expected at least 4 steps");
    vo.cycles = o.integer("--cycles").value_or(vo.cycles);
    if (vo.cycles < 0) o.bad("--cycles: expected at least 0 cycles");
    return vo;
}

/// Validates the model of `dir` and writes its accuracy.toml.
Validation validate_folder(const std::filesystem::path& dir, const std::filesystem::path& snapshots,
                           const ValidationOptions& vo, const ModelSettings& settings, const Console& summary,
                           std::ostream* progress) {
    // The range is needed twice: validate_model scales its paths to stay inside it, and
    // write_accuracy records it for the programs that later compare a strain with it. The record
    // is written before the summary is printed.
    const TrainedRange range = trained_range(read_snapshots(snapshots));
    const Validation v = validate_model(dir, range, vo, progress);
    write_accuracy(dir, v, range, settings, vo);
    print_validation(v, summary);
    return v;
}

/// Why a 3-D model is not validated.
const std::string solid_validation =
    "validation runs plane-strain models only so far (rvereduce compare drives a 3-D model and its cell "
    "along a path of six components or a load case)";

void run_validate(const Options& o, const Streams& io) {
    const std::filesystem::path dir = o.text("--model").value_or("");
    if (!dir.empty() && !std::filesystem::is_directory(dir)) o.bad("--model: no folder \"" + dir.string() + "\"");
    const ValidationOptions vo = validation_options(o);
    // The default name is looked for in the model's folder, but a name given by the user is taken
    // as it stands, relative to the current folder. With no --model, dir is empty and the default
    // also resolves to the current folder.
    const std::filesystem::path snaps = o.text("--snapshots").value_or((dir / "snapshots_train.bin").string());
    const bool quiet = o.has("--quiet");
    // The dimension is tested before the model is loaded, because the call below asks the loader
    // for plane-strain quadrilaterals. A 3-D model would otherwise fail there with a message about
    // its files instead of this one.
    if (model_kinematics(dir).dim == 3)
        fail_input("validate: the model of " + (dir.empty() ? std::string(".") : dir.string()) + " is one of 3-D cells; " +
                   solid_validation);
    microstrctrvs m;
    // Loaded here just to learn the number of modes and the sample points of each phase for the
    // record. A model on disk does not give back the cubature method or its training error, so
    // those fields keep their defaults, unlike after a reduction.
    setmicrostrctrvs(m, Kinematics::plane_strain_quad4(), Console(), dir);
    ModelSettings ms;
    ms.modes = m.nn;
    for (int p = 1; p <= m.nph; ++p) ms.points.push_back(m.phase(p).M);
    validate_folder(dir, snaps, vo, ms, quiet ? Console() : io.console, quiet ? nullptr : io.progress);
}

// Declared ahead because run_reduce hands over to it, while its definition follows further down.
void run_reduce_to(const Options& o, const Streams& io);


// Builds a model of a given size, or leaves the choice of size to run_reduce_to. With neither a
// size nor a tolerance the search runs at its default tolerance; with --modes or --points alone
// the function goes on and stops at the test for both; with a size and --max-error together the
// other function refuses.
void run_reduce(const Options& o, const Streams& io) {
    // Without a size the model is the smallest whose validation is within 1 %.
    if (o.has("--max-error") || (!o.has("--modes") && !o.has("--points"))) return run_reduce_to(o, io);
    const auto nn = o.integer("--modes");
    const auto counts = o.integers("--points");
    if (!nn || !counts) o.bad("--modes and --points are required");
    if (*nn < 1) o.bad("--modes: expected at least 1 mode");
    const double tol = o.real("--tol").value_or(1e-12);
    const bool elastic = o.has("--elastic-modes");
    // The three elastic fields take modes 1 to 3, so a smaller model would have no room for them.
    // With exactly 3 nothing is left for the decomposition.
    if (elastic && *nn < 3) o.bad("--elastic-modes needs at least 3 modes");
    const bool quiet = o.has("--quiet");
    const Console summary = quiet ? Console() : io.console;

    const Mesh mesh = read_mesh(".");
    // Tested right after the mesh is known, so that the user does not wait for a long reduction
    // whose validation could not run.
    if (o.has("--validate") && mesh.kin.dim == 3) fail_input("reduce --validate: the cell is a 3-D one; " + solid_validation);
    if (static_cast<int>(counts->size()) != mesh.nph)
        o.bad("--points: expected " + std::to_string(mesh.nph) + " counts (one per phase of elements_micro.dat), found " +
              std::to_string(counts->size()));
    for (const int m : *counts)
        if (m < 1) o.bad("--points: expected at least 1 sample point per phase");
    // The training files were made with these laws (a folder without a
    // record: the built-in ones); the model is recorded with them.
    const FolderMaterials fm = folder_materials("", mesh.nph, train_materials_file);
    ReduceOptions ro;
    // Set only when a record was read. Without one ro.laws stays as constructed, which stands for
    // the built-in laws, the same convention as in use_materials.
    if (fm.read) ro.laws = fm.laws;
    ro.modes = *nn;
    ro.points = *counts;
    ro.elastic_modes = elastic;
    ro.tol = tol;
    // Without the option the default of ReduceOptions holds. The ladder in run_reduce_to starts
    // from the exact method instead, so the same mesh and size can give different points in the
    // two modes of this command.
    if (const auto c = o.text("--cubature")) {
        if (*c == "greedy") ro.cubature = CubatureMethod::greedy;
        else if (*c == "exact") ro.cubature = CubatureMethod::exact;
        else o.bad("--cubature: expected greedy or exact, found \"" + *c + "\"");
    }
    ro.snapshots = o.text("--snapshots").value_or("snapshots_train.bin");
    ro.stresses = o.text("--stresses").value_or("stresses_train.bin");
    const ReducedModel model = reduce_model(mesh, ro, summary, quiet ? nullptr : io.progress);
    // The model files come first and their material record after them. The programs that read the
    // model compare their materials with this record, so it must belong to the model beside it.
    write_loadable_model(model, ".");
    write_record("", model_materials_file, fm);
    summary.put(Say() << "Wrote modes_micro.dat, modeldata.dat, WW_<p>.dat, aa_<p>_<kkk>.dat and " +
                              std::string(model.dim == 3 ? "afull3" : "afull") + "_<p>_<kkk>.dat.");
    if (o.has("--validate")) {
        ModelSettings ms;
        ms.modes = ro.modes;
        ms.points = ro.points;
        ms.cubature = ro.cubature == CubatureMethod::exact ? "exact" : "greedy";
        ms.tol = ro.tol;
        ms.elastic_modes = ro.elastic_modes;
        // One error for each phase, in phase order, taken from the rules just built. It goes into
        // accuracy.toml, where it can be set beside the error found on the validation's own stress
        // fields.
        for (const Cubature& c : model.rules) ms.training_error.push_back(c.error);
        validate_folder("", ro.snapshots, validation_options(o), ms, summary, quiet ? nullptr : io.progress);
    } else {
        for (const char* name : {"--paths", "--seed", "--steps", "--cycles", "--threads"})
            if (o.has(name)) o.bad(std::string(name) + " needs --validate");
    }
    if (o.has("--clean")) {
        // Only after the model is complete: a failed reduction keeps its inputs.
        const std::string snapfile = ro.snapshots.string(), stressfile = ro.stresses.string();
        // Removing a file that is no longer there counts as success, so the loop also works when
        // both options name the same file: the second pass finds nothing and sets no error. The
        // message then mentions the name once.
        for (const std::string& f : {snapfile, stressfile}) {
            std::error_code ec;
            std::filesystem::remove(f, ec);
            if (ec) fail_input(f + ": cannot remove the training file: " + ec.message());
        }
        summary.put(Say() << "Removed " + snapfile + (stressfile == snapfile ? "" : " and " + stressfile) + ".");
    }
}

/// `reduce --max-error X`: the smallest model of a fixed ladder whose
/// validation error is at most X. The ladder goes by modes (3, 4, 6, 8, 12,
/// 16, 24), and per mode count by points per phase (2, 3, 5 and 8 times the
/// modes, at most the phase's points); at each mode count the cubature's
/// integration error on the training picks the first count to try (the
/// smallest whose error is at most X), and the counts from there up are
/// validated until one passes. A larger X never chooses a larger model:
/// the model chosen for a smaller X is tried and passes.
void run_reduce_to(const Options& o, const Streams& io) {
    // These three are settled by the search itself: it chooses the size and validates each model
    // it writes. The message speaks of --max-error, but the test also guards the call without any
    // size, where the tolerance is the default 0.01, or 1 %.
    for (const char* name : {"--modes", "--points", "--validate"})
        if (o.has(name)) o.bad(std::string(name) + " and --max-error exclude each other");
    const double tol = o.real("--max-error").value_or(0.01);
    if (!(tol > 0)) o.bad("--max-error: expected a positive tolerance");
    const bool quiet = o.has("--quiet");
    const Console summary = quiet ? Console() : io.console;
    const Mesh mesh = read_mesh(".");
    // The search stands on validation, which handles plane strain only, so a 3-D cell needs a
    // stated size. That makes this the answer to a bare "rvereduce reduce" on such a cell too.
    if (mesh.kin.dim == 3)
        fail_input("reduce: a 3-D cell needs --modes and --points (the smallest model within --max-error, the "
                   "default without a size, is found by validation); " + solid_validation);
    const FolderMaterials fm = folder_materials("", mesh.nph, train_materials_file);
    ReduceOptions ro;
    if (fm.read) ro.laws = fm.laws;
    ro.elastic_modes = o.has("--elastic-modes");
    ro.tol = o.real("--tol").value_or(1e-12);
    ro.cubature = CubatureMethod::exact;
    if (const auto c = o.text("--cubature")) {
        // Exact is already set, so naming it needs no action; it is tested only to tell it from a
        // misspelt value.
        if (*c == "greedy") ro.cubature = CubatureMethod::greedy;
        else if (*c != "exact") o.bad("--cubature: expected greedy or exact, found \"" + *c + "\"");
    }
    ro.snapshots = o.text("--snapshots").value_or("snapshots_train.bin");
    ro.stresses = o.text("--stresses").value_or("stresses_train.bin");
    // Read before the first reduction, so that a bad validation option ends the command at once.
    // The trained range below is also read a single time, since the snapshot file does not change
    // during the search.
    const ValidationOptions vo = validation_options(o);
    const TrainedRange range = trained_range(read_snapshots(ro.snapshots));
    std::vector<int> phase_size;
    // The factor 4 is the number of Gauss points of a quadrilateral. The matrix of the default
    // cell gives 4 x 2514 = 10056, the inclusion 4 x 622 = 2488. These are the largest useful
    // point counts: with all of them the phase has its full quadrature.
    for (int p = 1; p <= mesh.nph; ++p) phase_size.push_back(4 * count_phase(mesh, p));
    const int ladder_modes[] = {3, 4, 6, 8, 12, 16, 24};
    const int factors[] = {2, 3, 5, 8};
    double last = 0;
    for (const int nn : ladder_modes) {
        if (ro.elastic_modes && nn < 3) continue;
        std::vector<std::vector<int>> counts;
        // Builds the point counts for one number of modes. For 6 modes the factors give 12, 18, 30
        // and 48; a phase with 20 Gauss points is capped to 12, 18, 20 and 20. If the cap makes a
        // whole list equal to the one before, it is left out. Comparing with the last entry is
        // enough, because the counts never fall as the factor grows.
        for (const int f : factors) {
            std::vector<int> c;
            for (const int g : phase_size) c.push_back(std::min(f * nn, g));
            if (counts.empty() || c != counts.back()) counts.push_back(c);
        }
        // The guide: the training's integration error of each count.
        std::size_t first = counts.size() - 1;
        // Holds the models built while looking for the first count, at the same indices as counts.
        // It may be shorter than counts, since the loop stops at the first count whose training
        // error is small enough.
        std::vector<ReducedModel> models;
        for (std::size_t i = 0; i < counts.size(); ++i) {
            ro.modes = nn;
            ro.points = counts[i];
            // Building a model is far cheaper than validating it, which solves full fields. The
            // models are therefore built from the smallest count upward first, and validation
            // begins where the cubature alone no longer rules a model out.
            try {
                models.push_back(reduce_model(mesh, ro));
            } catch (const Error& e) {
                // More modes than the snapshots hold end the ladder.
                if (e.kind() != ErrorKind::Input || nn == ladder_modes[0]) throw;
                break;
            }
            // The worst phase decides, since a phase integrated badly spoils the mean stress
            // however good the others are. first then names the smallest count at which all phases
            // are within the tolerance.
            double worst = 0;
            for (const Cubature& c : models.back().rules) worst = std::max(worst, c.error);
            if (worst <= tol) {
                first = i;
                break;
            }
        }
        // No model at all at this number of modes means that the snapshots do not hold so many.
        // Larger numbers would fail in the same way, so the ladder ends and the message below is
        // given.
        if (models.empty()) break;
        // If no count met the tolerance in training, first still points to the last one, so just
        // the largest is validated. The min covers a build that stopped early: with two models
        // built and first at 3, the start is index 1.
        for (std::size_t i = std::min(first, models.size() - 1); i < counts.size(); ++i) {
            ro.modes = nn;
            ro.points = counts[i];
            // Models from the first loop are used again; those at larger counts are built only if
            // the validation gets that far.
            const ReducedModel model = i < models.size() ? models[i] : reduce_model(mesh, ro);
            // The files must be written before validate_model, which reads the model from the
            // folder. Each attempt replaces the one before, so the folder holds the last model
            // tried, with a matching accuracy.toml, whether the search succeeds or not.
            write_loadable_model(model, ".");
            write_record("", model_materials_file, fm);
            // The values are given by position, so their order has to match the fields of
            // ModelSettings: modes, points, cubature, tolerance, elastic modes, and an empty list
            // of training errors that the next line fills.
            ModelSettings ms{nn, ro.points, ro.cubature == CubatureMethod::exact ? "exact" : "greedy", ro.tol,
                             ro.elastic_modes, {}};
            for (const Cubature& c : model.rules) ms.training_error.push_back(c.error);
            const Validation v = validate_model("", range, vo, quiet ? nullptr : io.progress);
            write_accuracy("", v, range, ms, vo);
            last = v.largest;
            Say l;
            l << "modes" << nn << "points";
            for (const int m : ro.points) l << m;
            summary.put(l << "validation error=" << percent(v.largest)
                          << (v.largest <= tol ? "(at most the tolerance)" : ""));
            // The first model to pass is the answer, because the rungs are tried from small to
            // large. The return leaves its files in place; falling out of all loops leads to the
            // failure below.
            if (v.largest <= tol) {
                summary.put(Say() << "Chose" << nn << "modes; wrote the model files and accuracy.toml.");
                return;
            }
        }
    }
    // Line puts blanks in front of a number, which would tear a gap into the sentence.
    // find_first_not_of returns npos for a text of blanks alone; the min turns that into the
    // text's length, for which substr gives an empty string instead of throwing.
    const auto number = [](double x) {
        const std::string t = (Line() << x).str();
        return t.substr(std::min(t.size(), t.find_first_not_of(' ')));
    };
    // Ends through fail_stop and not fail_input: the input was in order, but the computation did
    // not reach its goal. The message gives the last error, so the user can judge the model that
    // was written or choose a larger tolerance.
    fail_stop("no model of the ladder (up to 24 modes) validates within --max-error " + number(tol) +
              "; the last one tried (validation error " + number(last) + ") is written");
}

/// The largest squared norm of the full-field strain along a comparison.
double strain_norm2_max(const Comparison& c) {
    double m = 0;
    // The plain sum of squares is the square of the tensor norm, because the third component
    // already carries the factor sqrt(2): e[2]^2 = 2 eps12^2 counts both shear entries. The root
    // is left to the caller, who needs it once and not at each step.
    for (const Vec3& e : c.eps) m = std::max(m, e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    return m;
}

/// The written files of compare and the note where gnuplot is missing.
void compare_wrote(bool plot, bool drawn, const Console& summary, const Streams& io) {
    // Three endings: no plot wanted, plot drawn, and plot wanted but not drawn. In the last one
    // compare.gnu exists, so the picture can still be made later, and the command does not fail.
    if (!plot) {
        summary.put(Say() << "Wrote compare.dat.");
    } else if (drawn) {
        summary.put(Say() << "Wrote compare.dat, compare.gnu, compare.png.");
    } else {
        summary.put(Say() << "Wrote compare.dat, compare.gnu.");
        // Said even when quiet: the picture asked for is missing.
        if (io.note) *io.note << "rvereduce: compare: gnuplot was not found on the PATH; compare.png is not drawn\n";
    }
}

/// compare of a 3-D model folder: six components.
void run_compare3(const Options& o, const Streams& io, const std::filesystem::path& dir) {
    // The 3-D twin of run_compare with six components in the laws' order. The model folder has
    // been checked by the caller, which reaches this function only after reading a dimension of 3
    // from it.
    SolverOptions opts = solver_options(o, default_threads());
    const StrainPath6 path = strain_path6(o);
    opts.path = path_name(o);
    const bool quiet = o.has("--quiet");
    const Console summary = quiet ? Console() : io.console;
    const bool plot = !o.has("--no-plot");
    std::optional<LoadCase> lc;
    // The 6 tells the reader of the load case how many components to expect, so that the keys of
    // 33, 23 and 13 are taken too. The load case must outlive the comparison, which gets a pointer
    // to it, or null for a strain path.
    if (const auto file = o.text("--load")) lc = read_load_case(*file, 6);
    const ModelComparison3 mc =
        compare_model_folder3(dir, path, opts, plot, summary, quiet ? nullptr : io.progress, lc ? &*lc : nullptr);
    const Comparison3& c = mc.c;
    const char* const names[6] = {"sig11", "sig22", "sig33", "sig23", "sig13", "sig12"};
    // The errors were divided by the largest full-field stress norm only where that norm is not
    // zero. A path that leaves the cell without stress has no such scale, so the second branch
    // prints the differences as stresses instead of percentages.
    if (c.reference > 0) {
        summary.put(Say() << "Largest full-field stress norm along the path:" << mpa(c.reference));
        for (std::size_t j = 0; j < 6; ++j)
            summary.put(Say() << std::string(names[j]) + " error relative to it: largest=" << percent(c.largest[j])
                              << "rms=" << percent(c.rms[j]));
    } else {
        summary.put(Say() << "The full-field stress is zero along the path; the errors are absolute.");
        for (std::size_t j = 0; j < 6; ++j)
            summary.put(Say() << std::string(names[j]) + " error: largest=" << mpa(c.largest[j]) << "rms=" << mpa(c.rms[j]));
    }
    if (lc) {
        const char* const strains[6] = {"eps11", "eps22", "eps33", "eps23", "eps13", "eps12"};
        double m = 0;
        // Finds the largest strain norm from squares and takes one root at the end, as
        // strain_norm2_max does for three components. With shears stored as sqrt(2) times the
        // tensor component, six plain squares give the full norm.
        for (const auto& e : c.eps) {
            double n2 = 0;
            for (const double v : e) n2 += v * v;
            m = std::max(m, n2);
        }
        summary.put(Say() << "Largest full-field strain norm:" << std::sqrt(m));
        for (std::size_t j = 0; j < 6; ++j)
            summary.put(Say() << std::string(strains[j]) + " difference relative to it: largest="
                              << percent(c.strain_largest[j]));
    }
    summary.put(Say() << "Time per step (s): reduced=" << timed(c.reduced_seconds) << "full=" << timed(c.full_seconds)
                      << "full/reduced=" << timed(c.full_seconds / c.reduced_seconds));
    compare_wrote(plot, mc.drawn, summary, io);
}

void run_compare(const Options& o, const Streams& io) {
    o.exclusive({"--load", "--strain-rate"});
    // Settles the dimension before anything else, because it decides how the path options are
    // read. A --model that is not a folder skips this block and is refused further down, where the
    // message names the option.
    if (const std::filesystem::path dir = o.text("--model").value_or("");
        dir.empty() || std::filesystem::is_directory(dir)) {
        Kinematics kin;
        try {
            kin = model_kinematics(dir);
        } catch (const Error& e) {
            // Named as the loader's errors are: with the folder.
            if (dir.empty() || e.kind() != ErrorKind::Input) throw;
            // Repeats the error with the option and the folder in front. Without --model the error
            // passes unchanged, as do errors that are not about input, whose kind decides the exit
            // status.
            fail_input("--model " + dir.string() + ": " + e.what());
        }
        if (kin.dim == 3) return run_compare3(o, io, dir);
    }
    SolverOptions opts = solver_options(o, default_threads());
    const StrainPath path = strain_path(o);
    opts.path = path_name(o);
    const std::filesystem::path dir = o.text("--model").value_or("");
    if (!dir.empty() && !std::filesystem::is_directory(dir)) o.bad("--model: no folder \"" + dir.string() + "\"");
    const bool quiet = o.has("--quiet");
    const Console summary = quiet ? Console() : io.console;

    const bool plot = !o.has("--no-plot");
    std::optional<LoadCase> lc;
    if (const auto file = o.text("--load")) lc = read_load_case(*file);
    // Both models run inside this call, which also writes compare.dat and the plot. A null
    // progress stream keeps the bar away under --quiet, and a null load case selects the strain
    // path.
    const ModelComparison mc =
        compare_model_folder(dir, path, opts, plot, summary, quiet ? nullptr : io.progress, lc ? &*lc : nullptr);
    const Comparison& c = mc.c;
    const bool drawn = mc.drawn;

    const char* const names[3] = {"sig1", "sig2", "sig3"};
    if (c.reference > 0) {
        summary.put(Say() << "Largest full-field stress norm along the path:" << mpa(c.reference));
        for (std::size_t j = 0; j < 3; ++j)
            summary.put(Say() << std::string(names[j]) + " error relative to it: largest=" << percent(c.largest[j])
                              << "rms=" << percent(c.rms[j]));
    } else {
        summary.put(Say() << "The full-field stress is zero along the path; the errors are absolute.");
        for (std::size_t j = 0; j < 3; ++j)
            summary.put(Say() << std::string(names[j]) + " error: largest=" << mpa(c.largest[j]) << "rms=" << mpa(c.rms[j]));
    }
    // Under a load case the strain of the stress-controlled components is a result and can differ
    // between the models. Along a given strain path both follow the same strain, so there is
    // nothing to report.
    if (lc) {
        const char* const strains[3] = {"eps1", "eps2", "eps3"};
        summary.put(Say() << "Largest full-field strain norm:" << std::sqrt(strain_norm2_max(c)));
        for (std::size_t j = 0; j < 3; ++j)
            summary.put(Say() << std::string(strains[j]) + " difference relative to it: largest="
                              << percent(c.strain_largest[j]));
    }
    // The ratio is the speed-up: 0.2 s for the full field against 0.001 s for the reduced model
    // prints as 200.
    summary.put(Say() << "Time per step (s): reduced=" << timed(c.reduced_seconds) << "full=" << timed(c.full_seconds)
                      << "full/reduced=" << timed(c.full_seconds / c.reduced_seconds));
    compare_wrote(plot, drawn, summary, io);
}

// Packs a model folder into one file. pack_model returns the names it packed, and their number is
// all the summary needs; the archive is already complete when the size is read.
void run_pack(const Options& o, const Streams& io) {
    const std::filesystem::path dir = o.text("--model").value_or("."), file = o.text("--output").value_or("model.tar.gz");
    const std::vector<std::string> names = pack_model(dir, file);
    // The conditional yields a temporary Console in both cases, and binding it to a const
    // reference keeps it alive until the function ends.
    const Console& summary = o.has("--quiet") ? Console() : io.console;
    std::error_code ec;
    // The size is asked for with an error_code, so a failure to read it does not turn a finished
    // archive into an error. file_size then returns a huge value, which is why the message prints
    // 0 when ec is set.
    const auto bytes = std::filesystem::file_size(file, ec);
    summary.put(Say() << "Packed" << static_cast<std::int32_t>(names.size()) << "files of the model in " + dir.string() +
                                                                          " into " + file.string() + " (" +
                                                                          std::to_string(ec ? 0 : bytes) + " bytes).");
}

void run_unpack(const Options& o, const Streams& io) {
    const auto file = o.text("--from");
    // The option is tested by hand because the table can state only that it takes a value, not
    // that it is required. The dereference below relies on this.
    if (!file) o.bad("--from FILE names the packed model");
    const std::filesystem::path dir = o.text("--to").value_or("");
    const std::vector<std::string> names = unpack_model(*file, dir);
    const Console& summary = o.has("--quiet") ? Console() : io.console;
    summary.put(Say() << "Unpacked" << static_cast<std::int32_t>(names.size()) << "files of " + *file + " into " +
                                                                            (dir.empty() ? std::string(".") : dir.string()) + ".");
}

// The printed order differs from the laws' order: 11,22,33,12,13,23 here against 11,22,33,23,13,12
// there, so entries 4 and 6 change places. Shears change scale too: with sqrt(2) times the tensor
// component an isotropic law has 2 G on the diagonal, while engineering shear strains give G.
const char* const stiffness_help =
    "Usage: rvereduce stiffness [OPTIONS]\n"
    "\n"
    "Writes stiffness.dat, the effective elastic stiffness of the full-field\n"
    "model of the mesh in the current folder (plane strain or 3-D, the laws of\n"
    "materials.toml or the built-in ones): the consistent macroscopic tangent at\n"
    "the unloaded state, whose columns are the mean stresses of unit strains. A\n"
    "line \"# Voigt order ...\", then the rows in Voigt order (3-D 11,22,33,12,\n"
    "13,23; plane strain 11,22,12) with engineering shear strains, MPa, 17\n"
    "significant digits. Prints the engineering constants of its inverse: 3-D\n"
    "E1, E2, E3, nu12, nu13, nu23, G12, G13, G23 (nu_ij = -S_ji / S_ii); plane\n"
    "strain the plane-strain E1, E2, nu12, G12. A cell whose elements leave\n"
    "pores in its box is averaged over the box (its porosity is printed).\n"
    "\n"
    "Options:\n"
    "  --model DIR             the reduced model of folder DIR instead: the\n"
    "                          point's tangent at zero strain (6 x 6 for a 3-D\n"
    "                          model)\n"
    "  --solver NAME, --threads N  as for solve\n"
    "  --quiet                 no summary on standard output\n"
    "  --help                  this text\n";

// Finds the elastic stiffness of either the cell in the current folder or a reduced model, and
// treats the result alike from then on. The text in what records which one it was, for the
// headline.
void run_stiffness(const Options& o, const Streams& io) {
    const bool quiet = o.has("--quiet");
    const Console summary = quiet ? Console() : io.console;
    Stiffness s;
    std::string what;
    if (const auto dir = o.text("--model")) {
        // A reduced model is evaluated at a single material point, so there is no large system for
        // a solver or threads to work on. The options are refused instead of ignored.
        for (const char* other : {"--solver", "--threads"})
            if (o.has(other)) o.bad(std::string(other) + " does not go with --model");
        if (!std::filesystem::is_directory(*dir)) o.bad("--model: no folder \"" + *dir + "\"");
        s = model_stiffness(*dir);
        what = "the reduced model of " + *dir;
    } else {
        SolverOptions opts = solver_options(o, default_threads());
        const Mesh mesh = read_mesh(".");
        // The return value is not needed here; the call matters for what it does to opts, which
        // then carries the laws of materials.toml, and for the table it prints.
        use_materials(opts, mesh.nph, summary);
        {
            std::vector<NamedFile> in{{"the mesh's nodes", "nodes_micro.dat"}, {"the mesh's elements", "elements_micro.dat"}};
            const NamedFile out[] = {{"the stiffness", "stiffness.dat"}};
            refuse_shared_files(in, out);
        }
        s = cell_stiffness(mesh, opts);
        what = "the full-field model of " + std::to_string(mesh.numel) + " elements";
    }
    // The constants need the inverse of the stiffness. They are computed before the file is
    // written, so an error raised there leaves an earlier stiffness.dat as it was.
    const auto constants = engineering_constants(s);
    write_stiffness("stiffness.dat", s);
    summary.put(Say() << "Effective stiffness of " + what + (s.n == 3 ? " (plane strain):" : ":"));
    // An exact comparison with 0 is meant: a cell that fills its box reports no porosity, and
    // other values are printed so that the reader knows the moduli are those of the box and not of
    // the solid.
    if (s.porosity != 0) summary.put(Say() << "Porosity:" << percent(s.porosity) << "(averaged over the cell's box)");
    // Moduli in MPa; Poisson's ratios have no unit.
    for (const auto& [name, v] : constants) {
        Say l;
        l << name + "=";
        // rfind with start position 0 can match only at the front, so this asks whether the name
        // begins with "nu". nu12 is printed as a bare number, while E1 or G12 goes through mpa.
        summary.put(name.rfind("nu", 0) == 0 ? l << v : l << mpa(v));
    }
    summary.put(Say() << "Wrote stiffness.dat.");
}

const char* const report_help =
    "Usage: rvereduce report [OPTIONS]\n"
    "\n"
    "Writes one self-contained HTML page on the reduced model of a folder, its\n"
    "pictures embedded (drawn by gnuplot; without gnuplot the page says they are\n"
    "missing): the cell coloured by phase (a 3-D cell's top face), the laws of\n"
    "the phases and their parameters, the training paths (the record of\n"
    "snapshots_train.bin, else of accuracy.toml), the modes, sample points and\n"
    "sums of the weights per phase, the accuracy record (accuracy.toml) with a\n"
    "chart of the errors per validation path, the effective stiffness of the\n"
    "reduced model (as stiffness --model) and the program's version.\n"
    "\n"
    "Options:\n"
    "  --model DIR             the model's folder (default: the current folder)\n"
    "  --output FILE           the page (default report.html, in the current folder)\n"
    "  --quiet                 no summary on standard output\n"
    "  --help                  this text\n";

// Writes the report page of a model folder. An empty dir stands for the current folder, but the
// page goes where --output says, by default into the current folder and not into the model's.
void run_report(const Options& o, const Streams& io) {
    const std::filesystem::path dir = o.text("--model").value_or("");
    if (!dir.empty() && !std::filesystem::is_directory(dir)) o.bad("--model: no folder \"" + dir.string() + "\"");
    const std::string output = o.text("--output").value_or("report.html");
    const Console summary = o.has("--quiet") ? Console() : io.console;
    const ReportSummary r = write_report(dir, output);
    // Warnings use the summary console, so --quiet hides them as well. They do not change the exit
    // status; the page is written all the same.
    for (const std::string& w : r.warnings) summary.put(Say() << "Warning: " + w + ".");
    summary.put(Say() << "Wrote " + output + " (" + std::to_string(r.pictures) + (r.pictures == 1 ? " picture" : " pictures") +
                              (r.gnuplot ? "" : "; gnuplot was not found, the pictures are missing") + ").");
}

// A command: its help, its options (those with a value, then the flags) and
// what runs it.
struct Command {
    const char* name;
    std::string help;
    // The parser needs to know which options are followed by a value, since the word after
    // "--steps" belongs to it while the word after "--quiet" does not. --help is in neither set
    // because rvereduce looks for it before the options are parsed.
    std::set<std::string> with_value, flags;
    void (*run)(const Options&, const Streams&);
};

// Returns the table of commands, built at the first call and alive until the program ends. To add
// an option, enter its name here in the right set, read it in the run function and describe it in
// the help text; the three places are not linked by the compiler.
const std::vector<Command>& commands() {
    static const std::vector<Command> table{
        {"mesh", mesh_help,
         {"--cells", "--inclusion-elements", "--fraction", "--radius", "--centre", "--inclusions", "--seed", "--spread",
          "--gap", "--size", "--tolerance", "--from", "--phases", "--phase-array", "--dim"},
         {"--materials", "--quiet"},
         run_mesh},
        {"solve", solve_help,
         {"--direction", "--amplitude", "--steps", "--path", "--load", "--output", "--nph", "--rtol", "--atol",
          "--max-iter", "--solver", "--cut-depth", "--threads", "--snapshots", "--strain-rate"},
         {"--vtu", "--csv", "--no-snapshots", "--verbose", "--show-phases", "--quiet"},
         run_solve},
        {"train", train_help,
         {"--direction", "--path", "--amplitude", "--steps", "--rtol", "--atol", "--max-iter", "--solver",
          "--cut-depth", "--jobs", "--snapshots", "--stresses", "--strain-rate", "--max-error", "--max-paths",
          "--candidates", "--modes", "--points", "--add-paths"},
         {"--verbose", "--show-phases", "--quiet", "--adaptive"},
         run_train},
        {"reduce", reduce_help,
         {"--modes", "--points", "--tol", "--cubature", "--snapshots", "--stresses", "--paths", "--seed", "--steps",
          "--cycles", "--threads", "--max-error"},
         {"--elastic-modes", "--clean", "--validate", "--quiet"}, run_reduce},
        {"validate", validate_help,
         {"--model", "--snapshots", "--paths", "--seed", "--steps", "--cycles", "--threads"}, {"--quiet"},
         run_validate},
        {"compare", compare_help,
         {"--model", "--direction", "--amplitude", "--steps", "--path", "--load", "--rtol", "--atol", "--max-iter",
          "--solver", "--cut-depth", "--threads", "--strain-rate"},
         {"--no-plot", "--quiet"},
         run_compare},
        {"pack", pack_help, {"--model", "--output"}, {"--quiet"}, run_pack},
        {"unpack", unpack_help, {"--from", "--to"}, {"--quiet"}, run_unpack},
        {"stiffness", stiffness_help, {"--model", "--solver", "--threads"}, {"--quiet"}, run_stiffness},
        {"report", report_help, {"--model", "--output"}, {"--quiet"}, run_report},
    };
    return table;
}

}  // namespace

// Runs one command, or prints a help text. Errors leave as exceptions through the fail functions
// and Options, so a normal return means that the command was done.
void rvereduce(const std::vector<std::string>& args, const Streams& io) {
    // io.help may be null, and the request then succeeds without printing. The lambda returns
    // nothing, which lets the callers write "return help(...)" in a void function.
    auto help = [&](const std::string& text) {
        if (io.help) *io.help << text;
    };
    // Has to come first: the next line reads args[0], and the search for --help below starts at
    // begin() + 1, which needs at least one element.
    if (args.empty()) fail_input("a command is needed (mesh, solve, train, reduce or compare); see \"rvereduce --help\"");
    const std::string& cmd = args[0];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") return help(main_help);
    // --help is looked for in all words after the command, before they are parsed. "rvereduce
    // solve --steps --help" therefore prints the text instead of complaining about a missing
    // value, and wrong options beside it do no harm.
    const bool want_help = std::find(args.begin() + 1, args.end(), std::string("--help")) != args.end();
    for (const Command& c : commands()) {
        if (cmd != c.name) continue;
        if (want_help) return help(c.help);
        // The 1 makes the parser start behind the command's name. The Options object is a
        // temporary that lives until the run function returns, so that function may use references
        // to it but must not keep them.
        return c.run(Options("rvereduce", c.name, args, 1, c.with_value, c.flags), io);
    }
    // Reached when no name in the table matched. An unknown command is an error even with --help
    // behind it, since there is no text to show for it.
    fail_input("unknown command \"" + cmd + "\"; see \"rvereduce --help\"");
}

}  // namespace rom::rve
