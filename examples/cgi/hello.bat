# A batch file: run through the command interpreter, so it needs no
# execute bit and no interpreter line.
printf 'Content-Type: text/plain\r\n\r\n'
printf 'batch file %s run by %s\n' "$(basename "$1")" "$0"
