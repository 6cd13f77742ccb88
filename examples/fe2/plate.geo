// A quarter of a square plate with a central hole, under tension along x
// (symmetry on the left and bottom edges). gmsh -2 plate.geo -o plate.msh
// makes the mesh; -setnumber size 0.5 refines it.
SetFactory("OpenCASCADE");
DefineConstant[ size = {1.5, Name "mesh size"} ];
Rectangle(1) = {0, 0, 0, 10, 10};
Disk(2) = {0, 0, 0, 3};
BooleanDifference(3) = {Surface{1}; Delete;}{Surface{2}; Delete;};
eps = 1e-6;
Physical Surface("plate") = {3};
Physical Curve("left") = Curve In BoundingBox{-eps, -eps, -eps, eps, 10 + eps, eps};
Physical Curve("bottom") = Curve In BoundingBox{-eps, -eps, -eps, 10 + eps, eps, eps};
Physical Curve("right") = Curve In BoundingBox{10 - eps, -eps, -eps, 10 + eps, 10 + eps, eps};
Physical Curve("top") = Curve In BoundingBox{-eps, 10 - eps, -eps, 10 + eps, 10 + eps, eps};
Physical Curve("hole") = Curve In BoundingBox{-eps, -eps, -eps, 3 + eps, 3 + eps, eps};
Mesh.MeshSizeMax = size;
Mesh.MeshSizeMin = size / 3;
Mesh.MeshSizeFromPoints = 0;
Mesh.RecombineAll = 1;
Mesh.RecombinationAlgorithm = 0;
Mesh.MshFileVersion = 4.1;
