# Compiler-cache settings shared by the build scripts (sourced, not run): every clone
# and CI use the same cache folder and hash paths relative to the clone, so objects
# built in one folder are found from another.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
# Share cached objects between clones in other folders, and with precompiled headers.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
unset root
