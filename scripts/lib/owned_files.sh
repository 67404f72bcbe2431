# shellcheck shell=bash
# The files this project writes itself: those git tracks or would track (build
# folders and demo output are ignored; no third-party source is kept here).

# Every such file that exists, NUL-separated.
owned_files() {  # [pathspec...]
  local file
  while IFS= read -r -d '' file; do
    [ -f "$file" ] && printf '%s\0' "$file"
  done < <(git ls-files -z --cached --others --exclude-standard -- "$@")
  return 0
}

# C and C++ sources and headers, NUL-separated.
owned_cpp_files() {
  owned_files '*.cpp' '*.hpp' '*.h' '*.c' '*.cc'
}

# Shell scripts: *.sh and every file whose first line names sh or bash,
# NUL-separated.
owned_shell_scripts() {
  local file
  while IFS= read -r -d '' file; do
    case $file in
      *.sh) printf '%s\0' "$file" ;;
      *) head -n1 "$file" | grep -qE '^#!.*[/ ](ba)?sh$' && printf '%s\0' "$file" ;;
    esac
  done < <(owned_files)
  return 0
}
