#!/usr/bin/env bash
# Installs what the build, the tests and the demo need from Debian's packages
# when run as root; otherwise prints the exact command to run and fails.
set -euo pipefail

packages=(build-essential cmake ninja-build octave liboctave-dev libgtest-dev libgmock-dev
          libbenchmark-dev clang libclang-rt-14-dev gnuplot-nox libsimde-dev
          # Octave's printing of the demo's pictures: the fonts of its text renderer, Ghostscript.
          fonts-freefont-otf ghostscript
          # The Python package, its tests (pytest, PyTorch) and demo (Matplotlib), and pip install.
          python3-dev python3-numpy pybind11-dev python3-pytest python3-torch python3-matplotlib
          python3-venv python3-pip python3-setuptools
          # nlstack.dask and its tests on a local cluster.
          python3-dask python3-distributed
          # The stand-in MATLAB's host on an older libstdc++ than the modules', as MATLAB's is.
          g++-11
          # bench/peers.py --volume: DIPY's nlmeans and its MRI samples, read with nibabel.
          python3-dipy python3-nibabel
          # bench/peers.py --denoise: OpenCV (with its contrib modules) and scikit-image.
          python3-opencv python3-skimage)

missing=()
for p in "${packages[@]}"; do
  # Any of the alternatives satisfies gnuplot.
  if [ "$p" = gnuplot-nox ] && command -v gnuplot >/dev/null 2>&1; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "nlstack: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "nlstack: missing packages; install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
