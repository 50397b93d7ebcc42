# The benchmarks' corpora, sourced: make_corpus KIND FILE BYTES writes BYTES of
# KIND to FILE and fails when this machine has fewer.
#   binaries  this machine's binary files (grep -I passes over them, -L lists
#             them), in name order
#   text      its plain text: documentation, then licences, then headers
#   zeros     zero bytes
#   random    bytes from /dev/urandom
make_corpus() {
  case $1 in
    binaries)
      find /usr/bin /usr/lib -type f -size +16k 2>/dev/null | LC_ALL=C sort |
        xargs -d '\n' grep -IL '' 2>/dev/null | xargs -d '\n' cat 2>/dev/null | head -c "$3" >"$2" || true ;;
    text)
      for dir in /usr/share/doc /usr/share/common-licenses /usr/include; do
        find "$dir" -type f ! -name '*.gz' 2>/dev/null | LC_ALL=C sort
      done | xargs -d '\n' grep -Il '' 2>/dev/null | xargs -d '\n' cat 2>/dev/null | head -c "$3" >"$2" || true ;;
    zeros) head -c "$3" /dev/zero >"$2" ;;
    random) head -c "$3" /dev/urandom >"$2" ;;
    *) echo "make_corpus: no corpus $1" >&2; return 2 ;;
  esac
  local got
  got=$(stat -c %s "$2")
  [ "$got" -eq "$3" ] || { echo "make_corpus: only $got bytes of $1 on this machine" >&2; return 1; }
}
