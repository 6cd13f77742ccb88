// A periodic unit cell with three fibres of different sizes, meshed into
// four-node quadrilaterals:
//   gmsh -2 three_fibres.geo -o cell.msh && rvereduce mesh --from cell.msh --phases matrix,fibre
SetFactory("OpenCASCADE");
DefineConstant[ h = 0.04, quads = 1 ];  // element size; quads = 0 leaves the triangles (gmsh -setnumber h 0.1)

Rectangle(1) = {0, 0, 0, 1, 1};
Disk(2) = {0.30, 0.32, 0, 0.20};
Disk(3) = {0.74, 0.72, 0, 0.15};
Disk(4) = {0.76, 0.22, 0, 0.09};
BooleanFragments{ Surface{1}; Delete; }{ Surface{2, 3, 4}; Delete; }

// The fibres are the surfaces inside their disks' boxes, the matrix the rest.
e = 1e-6;
f1() = Surface In BoundingBox{0.10 - e, 0.12 - e, -e, 0.50 + e, 0.52 + e, e};
f2() = Surface In BoundingBox{0.59 - e, 0.57 - e, -e, 0.89 + e, 0.87 + e, e};
f3() = Surface In BoundingBox{0.67 - e, 0.13 - e, -e, 0.85 + e, 0.31 + e, e};
all() = Surface{:};
fibres() = {f1(), f2(), f3()};
matrix() = all();
matrix() -= fibres();
Physical Surface("matrix", 1) = {matrix()};
Physical Surface("fibre", 2) = {fibres()};

// Opposite edges carry the same nodes: the cell is periodic.
left() = Curve In BoundingBox{-e, -e, -e, e, 1 + e, e};
right() = Curve In BoundingBox{1 - e, -e, -e, 1 + e, 1 + e, e};
bottom() = Curve In BoundingBox{-e, -e, -e, 1 + e, e, e};
top() = Curve In BoundingBox{-e, 1 - e, -e, 1 + e, 1 + e, e};
Periodic Curve{right()} = {left()} Translate{1, 0, 0};
Periodic Curve{top()} = {bottom()} Translate{0, 1, 0};

Mesh.MeshSizeMin = h;
Mesh.MeshSizeMax = h;
Mesh.Algorithm = 6;               // Frontal-Delaunay
Mesh.RecombineAll = quads;        // quadrilaterals ...
Mesh.RecombinationAlgorithm = 3;  // ... and no triangle left (blossom full-quad)
// gmsh writes format 4.1 unless told otherwise (-format msh22 makes a file that cannot be read).
