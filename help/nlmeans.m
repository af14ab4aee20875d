% NLMEANS  Nonlocal-means denoising of a grey or colour image.
