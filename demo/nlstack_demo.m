% A first look at peerseek: match 3 x 3 patches of a small smooth image and
% print a few columns of the neighbour table.
[c, r] = meshgrid(0:31, 0:31);
image = sin(r / 5) .* cos(c / 7) + 0.05 * mod(r .* c, 3);
[table, patches] = peerseek(image, [1 1 2], 3);
printf('peerseek on a %d x %d image: table %d x %d, patches %d x %d\n', ...
       rows(image), columns(image), rows(table), columns(table), rows(patches), columns(patches));
printf('neighbour table, pixels 0 to 5 (0-based linear indices):\n');
disp(table(:, 1:6));
