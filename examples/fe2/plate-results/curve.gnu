# Written by romfe2: force against mean displacement of the groups with a boundary condition.
set terminal pngcairo size 900,640
set output 'curve.png'
set grid
set key top left
set xlabel 'mean displacement'
set ylabel 'force per unit thickness'
set title 'plate.toml' noenhanced
plot 'curve.dat' using 13:11 with linespoints pointtype 7 pointsize 0.6 title 'right x' noenhanced
