#!/bin/bash
# Installs what building and running TORLEK here needs, where it is missing:
# Debian's mingw-w64 (posix threads) for 32-bit and 64-bit Windows; Wine for
# both (32-bit Wine needs the i386 architecture, added before any prefix is
# made); Xvfb and CJK fonts (Zen Hei for the console); CMake, GoogleTest's
# sources and expat (the tests' XML parser); Eigen (the reference solver's
# sparse algebra); CalculiX and GNU time (the solver's peer check and
# benchmark); hypre (the benchmark's algebraic-multigrid peer); clang with
# libFuzzer (the fuzz targets); clang-format (the code style); NSIS (the
# Windows set-up program); and the Chinese (PRC) locale that Wine follows.
set -euo pipefail

packages=(cmake make g++ g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
          g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine64 wine32:i386
          xvfb xauth x11-utils imagemagick fonts-wqy-microhei fonts-wqy-zenhei locales googletest libexpat1-dev python3
          libeigen3-dev calculix-ccx time clang clang-format libclang-rt-14-dev nsis libhypre-dev)

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "Adding the i386 architecture (for 32-bit Wine)"
  "${as_root[@]}" dpkg --add-architecture i386
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
  echo "Generating the zh_CN.UTF-8 locale"
  "${as_root[@]}" sed -i 's/^# *\(zh_CN.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' | "${as_root[@]}" tee -a /etc/locale.gen >/dev/null
  "${as_root[@]}" locale-gen >/dev/null
fi
