function results = video_denoise(varargin)
%VIDEO_DENOISE  Nonlocal means on a short video: the frames one by one, and
%   the video as a volume whose third axis is time.
%   RESULTS = VIDEO_DENOISE() moves the penny image (demo_image) under a
%   seeded random walk of up to 2 pixels a frame, cuts 12 frames of 96 x 96,
%   adds Gaussian noise of sigma 0.08, and denoises it twice with nlmeans:
%   each frame alone (5 x 5 patches, 15 x 15 window), and the whole video
%   with 'Volume', true, patches of 5 x 5 x 1 and a window of 15 x 15 x 5
%   ('PatchRadius', [2 2 0], 'SearchRadius', [7 7 2]): the neighbouring
%   frames hold more candidates like each patch. RESULTS.psnr holds noisy,
%   frames and video (dB); one line is printed per result.
%   Options: 'frames' (12), 'sigma' (0.08).
options = struct('frames', 12, 'sigma', 0.08);
for i = 1:2:numel(varargin)
  options.(varargin{i}) = varargin{i + 1};
end
photo = demo_image(128);
if exist('OCTAVE_VERSION', 'builtin')
  rand('state', 11); randn('state', 11); %#ok<RAND>
else
  rng(11, 'twister');
end
size_ = 96;
r = 16; c = 16;
clean = zeros(size_, size_, options.frames);
for f = 1:options.frames
  clean(:, :, f) = photo(r:r + size_ - 1, c:c + size_ - 1);
  r = min(max(r + floor(rand() * 5) - 2, 1), 128 - size_ + 1);
  c = min(max(c + floor(rand() * 5) - 2, 1), 128 - size_ + 1);
end
noisy = clean + options.sigma * randn(size(clean));
frames = zeros(size(noisy));
for f = 1:options.frames
  frames(:, :, f) = nlmeans(noisy(:, :, f), options.sigma);
end
video = nlmeans(noisy, options.sigma, 'Volume', true, 'PatchRadius', [2 2 0], 'SearchRadius', [7 7 2]);
results.psnr = struct('noisy', psnr_of(noisy, clean), 'frames', psnr_of(frames, clean), ...
                      'video', psnr_of(video, clean));
fprintf('video %d x %d x %d, noise sigma %.3g: noisy %.2f dB, frame by frame %.2f dB, as a volume %.2f dB\n', ...
        size_, size_, options.frames, options.sigma, results.psnr.noisy, results.psnr.frames, results.psnr.video);
end
