// Two squares side by side, quadrilaterals on the left, triangles on the
// right, with a displaced inner point: the patch test's mesh.
Point(1) = {0, 0, 0}; Point(2) = {1, 0, 0}; Point(3) = {2, 0, 0};
Point(4) = {0, 1, 0}; Point(5) = {1.1, 1, 0}; Point(6) = {2, 1, 0};
Line(1) = {1, 2}; Line(2) = {2, 3}; Line(3) = {3, 6}; Line(4) = {6, 5};
Line(5) = {5, 4}; Line(6) = {4, 1}; Line(7) = {2, 5};
Curve Loop(1) = {1, 7, 5, 6}; Plane Surface(1) = {1};
Curve Loop(2) = {2, 3, 4, -7}; Plane Surface(2) = {2};
Recombine Surface{1};
Physical Surface("part") = {1, 2};
Physical Curve("boundary") = {1, 2, 3, 4, 5, 6};
Physical Curve("left") = {6};
Physical Curve("bottom") = {1, 2};
Physical Curve("right") = {3};
Physical Curve("top") = {4, 5};
Physical Point("origin") = {1};
Mesh.MeshSizeMax = 0.55;
Mesh.MshFileVersion = 4.1;
