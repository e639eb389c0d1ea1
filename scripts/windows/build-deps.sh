#!/usr/bin/env bash
# Builds the Windows x64 libraries of the cross build from their Debian
# source packages with the mingw-w64 posix compilers, into a cache outside
# the clone: one prefix per package, named by package, source version,
# compiler version and recipe, so that a warm run builds nothing and needs
# no network. Prints the prefixes, separated by ';', as the last line of
# standard output (pass them as -DORVANE_WIN_DEPS=...); progress goes to
# standard error.
#
#   ORVANE_WIN_CACHE  cache folder (default /var/cache/orvane-win)
#   ORVANE_JOBS       parallel compile jobs (default 8)
#
# Sources are fetched with `apt-get source` through a source list and apt
# state of our own inside the cache; the system's apt configuration is not
# read or changed. The source version is the one of the host's -dev package
# where the archive still has it (the Linux and Windows builds then use the
# same code), otherwise the newest the archive offers.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cache="${ORVANE_WIN_CACHE:-/var/cache/orvane-win}"
jobs="${ORVANE_JOBS:-8}"
[ "$jobs" -le 8 ] || jobs=8
triple=x86_64-w64-mingw32
toolchain="$root/cmake/toolchain-mingw64.cmake"

log() { echo "build-deps: $*" >&2; }
die() { log "$*"; exit 1; }

command -v $triple-g++-posix >/dev/null || die "$triple-g++-posix is missing (package g++-mingw-w64-x86-64-posix)"
command -v apt-get >/dev/null || die "apt-get is missing"
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9

# The compiler part of every key: the mingw-w64 compiler and runtime
# packages and the toolchain file the libraries are built with.
compiler_id="$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev 2>/dev/null || true)"
compiler_id="$compiler_id $($triple-g++-posix -dumpfullversion) $(sha256sum "$toolchain" | cut -c1-12)"
compiler_key="gcc$($triple-g++-posix -dumpfullversion)-$(printf '%s' "$compiler_id" | sha256sum | cut -c1-10)"

# --- apt state of our own -------------------------------------------------
apt_dir="$cache/apt"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list"
          -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
          -o "Dir::State::Lists=$apt_dir/lists"
          -o "Dir::Cache=$apt_dir/cache"
          -o "Dir::State::status=$apt_dir/status"
          -o "APT::Sandbox::User=root"
          -o "Debug::NoLocking=1")
apt_ready=0
apt_prepare() {
  [ "$apt_ready" = 1 ] && return
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  : >"$apt_dir/status"
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  local mirror="${ORVANE_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
  local security="${ORVANE_DEBIAN_SECURITY:-http://deb.debian.org/debian-security}"
  cat >"$apt_dir/sources.list.new" <<EOF
deb-src [signed-by=$keyring] $mirror bookworm main
deb-src [signed-by=$keyring] $mirror bookworm-updates main
deb-src [signed-by=$keyring] $security bookworm-security main
EOF
  mv "$apt_dir/sources.list.new" "$apt_dir/sources.list"
  if [ -z "$(find "$apt_dir/lists" -maxdepth 1 -name '*Sources*' -mmin -1440 2>/dev/null | head -n 1)" ]; then
    log "updating the source index"
    apt-get "${apt_opts[@]}" -qq update >&2 || die "apt-get update failed"
  fi
  apt_ready=1
}

# host_version PKG: source version of the installed package PKG, if any.
host_version() { dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null || true; }

# fetch SRC HOSTPKG DIR: unpacks source package SRC into DIR/src and prints
# the version it took.
fetch() {
  local src="$1" hostpkg="$2" dir="$3" v
  apt_prepare
  local want; want="$(host_version "$hostpkg")"
  local versions
  versions="$( { [ -n "$want" ] && echo "$want"; \
                 apt-cache "${apt_opts[@]}" showsrc --only-source "$src" 2>/dev/null \
                   | awk '/^Version:/{print $2}' | sort -rV; } | awk '!seen[$0]++')"
  [ -n "$versions" ] || die "no source package $src in the index"
  mkdir -p "$dir/dl"
  for v in $versions; do
    if (cd "$dir/dl" && apt-get "${apt_opts[@]}" -qq source --only-source "$src=$v" >"$dir/fetch.log" 2>&1); then
      local unpacked
      unpacked="$(find "$dir/dl" -mindepth 1 -maxdepth 1 -type d | head -n 1)"
      mv "$unpacked" "$dir/src"
      rm -rf "$dir/dl"
      echo "$v"
      return 0
    fi
    log "$src $v: not available, trying another version"
    rm -rf "$dir/dl"; mkdir -p "$dir/dl"
  done
  cat "$dir/fetch.log" >&2
  die "could not fetch $src"
}

cmake_configure() {  # cmake_configure SRCDIR PREFIX [cmake args...]
  local srcdir="$1" prefix="$2"; shift 2
  cmake -S "$srcdir" -B "$srcdir/_build" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON "$@"
}
cmake_build() {  # cmake_build SRCDIR PREFIX [cmake args...]: configure, build, install
  cmake_configure "$@" || return 1
  cmake --build "$1/_build" -j "$jobs" || return 1
  cmake --install "$1/_build"
}

# --- recipes: recipe_NAME SRCDIR PREFIX -------------------------------------
recipe_zstd() {
  cmake_build "$1/build/cmake" "$2" -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_SHARED=OFF \
    -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=ON
}
recipe_snappy() {
  # Debian adds a second static target with the same output name; build that one.
  cmake_configure "$1" "$2" -DSNAPPY_BUILD_TESTS=OFF -DSNAPPY_BUILD_BENCHMARKS=OFF -DBUILD_SHARED_LIBS=ON || return 1
  cmake --build "$1/_build" -j "$jobs" --target snappy-static || return 1
  mkdir -p "$2/include" "$2/lib"
  cp "$1"/snappy.h "$1"/snappy-c.h "$1"/snappy-sinksource.h "$1/_build/snappy-stubs-public.h" "$2/include/"
  cp "$1/_build/libsnappy.a" "$2/lib/"
}
recipe_bzip2() {
  make -C "$1" -j "$jobs" libbz2.a CC=$triple-gcc-posix AR=$triple-ar RANLIB=$triple-ranlib \
    CFLAGS="-O2 -D_FILE_OFFSET_BITS=64 -D_WIN32_WINNT=0x0A00" || return 1
  mkdir -p "$2/include" "$2/lib"
  cp "$1/bzlib.h" "$2/include/"
  cp "$1/libbz2.a" "$2/lib/"
}
recipe_re2() {
  # The Debian source leaves out the generated tables; make them from the
  # Unicode data of the unicode-data package.
  [ -f /usr/share/unicode/UnicodeData.txt ] || die "unicode-data is missing"
  (cd "$1/re2" && python3 make_unicode_casefold.py >unicode_casefold.cc \
               && python3 make_unicode_groups.py >unicode_groups.cc \
               && perl make_perl_groups.pl >perl_groups.cc) || return 1
  cmake_build "$1" "$2" -DRE2_BUILD_TESTING=OFF
}
recipe_freetype() {
  # The sysroot's zlib rather than FreeType's own copy, whose symbols would
  # clash with it in programs that also read gzip files.
  cmake_build "$1" "$2" -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
    -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON
}
recipe_protobuf() {
  # The library only: .proto files are compiled by the host's protoc.
  cmake_build "$1" "$2" -Dprotobuf_BUILD_TESTS=OFF -Dprotobuf_BUILD_PROTOC_BINARIES=OFF \
    -Dprotobuf_BUILD_LIBPROTOC=OFF -Dprotobuf_BUILD_SHARED_LIBS=OFF -Dprotobuf_WITH_ZLIB=OFF \
    -Dprotobuf_BUILD_EXAMPLES=OFF -Dprotobuf_INSTALL=ON
}
recipe_googletest() {
  cmake_build "$1" "$2" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}
recipe_hostheaders() {
  # Header-only libraries of the host, without the host's include folder.
  mkdir -p "$2/include" "$2/share/cmake"
  ln -s /usr/include/nlohmann "$2/include/nlohmann"
  ln -s /usr/include/boost "$2/include/boost"
  cp -r /usr/share/cmake/nlohmann_json "$2/share/cmake/"
}

# build NAME SRCPKG HOSTPKG: the prefix of NAME, built when missing. SRCPKG
# "-" takes the sources of the installed HOSTPKG from /usr/src instead.
prefixes=()
build() {
  local name="$1" srcpkg="$2" hostpkg="$3"
  local recipe_hash
  recipe_hash="$(declare -f "recipe_$name" cmake_configure cmake_build | sha256sum | cut -c1-8)"
  local suffix="$compiler_key-$recipe_hash"
  local want; want="$(host_version "$hostpkg")"
  local prefix=""
  # Cache hit: the host's version if built, else any version built before.
  if [ -n "$want" ] && [ -f "$cache/$name-$want-$suffix/.done" ]; then
    prefix="$cache/$name-$want-$suffix"
  else
    prefix="$(ls -d "$cache/$name"-*-"$suffix" 2>/dev/null | while read -r d; do
                [ -f "$d/.done" ] && echo "$d"; done | sort -V | tail -n 1 || true)"
  fi
  if [ -z "$prefix" ]; then
    local work; work="$(mktemp -d "$cache/.work-$name.XXXXXX")"
    local version start=$SECONDS
    if [ "$srcpkg" = - ]; then
      [ -n "$want" ] || die "$hostpkg is not installed"
      case "$name" in
        googletest) cp -r /usr/src/googletest "$work/src" ;;
        *) mkdir -p "$work/src" ;;
      esac
      version="$want"
    else
      version="$(fetch "$srcpkg" "$hostpkg" "$work")"
    fi
    prefix="$cache/$name-$version-$suffix"
    log "building $name $version"
    mkdir -p "$work/prefix"
    "recipe_$name" "$work/src" "$work/prefix" >"$work/build.log" 2>&1 \
      || { tail -n 40 "$work/build.log" >&2; die "$name failed (log: $work/build.log)"; }
    # The install step wrote $work/prefix into config files; they must name
    # the final place.
    { grep -rlF "$work/prefix" "$work/prefix" 2>/dev/null || true; } | xargs -r sed -i "s#$work/prefix#$prefix#g"
    touch "$work/prefix/.done"
    rm -rf "$prefix"
    mv "$work/prefix" "$prefix"
    rm -rf "$work"
    log "$name $version built in $((SECONDS - start)) s"
  fi
  prefixes+=("$prefix")
}

build zstd        libzstd   libzstd-dev
build snappy      snappy    libsnappy-dev
build bzip2       bzip2     libbz2-dev
build re2         re2       libre2-dev
build freetype    freetype  libfreetype-dev
build protobuf    protobuf  libprotobuf-dev
build googletest  -         googletest
build hostheaders -         nlohmann-json3-dev

(IFS=';'; echo "${prefixes[*]}")
