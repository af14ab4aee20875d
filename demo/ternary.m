function out = ternary(condition, a, b)
%TERNARY  A when CONDITION holds, else B (the demos' one-line choices).
if condition, out = a; else, out = b; end
end
