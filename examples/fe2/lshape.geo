// An L-shaped bracket: the upper end of the vertical leg is clamped, the end
// of the horizontal leg is pushed down, so the legs bend and the inner
// corner yields first. gmsh -2 lshape.geo -o lshape.msh
DefineConstant[ size = {0.5, Name "mesh size"} ];
Point(1) = {0, 0, 0}; Point(2) = {10, 0, 0}; Point(3) = {10, 2, 0};
Point(4) = {2, 2, 0}; Point(5) = {2, 10, 0}; Point(6) = {0, 10, 0};
Line(1) = {1, 2}; Line(2) = {2, 3}; Line(3) = {3, 4};
Line(4) = {4, 5}; Line(5) = {5, 6}; Line(6) = {6, 1};
Curve Loop(1) = {1, 2, 3, 4, 5, 6};
Plane Surface(1) = {1};
Physical Surface("bracket") = {1};
Physical Curve("clamp") = {5};
Physical Curve("tip") = {2};
Physical Curve("free") = {1, 3, 4, 6};
Mesh.MeshSizeMax = size;
Mesh.RecombineAll = 1;
Mesh.MshFileVersion = 4.1;
