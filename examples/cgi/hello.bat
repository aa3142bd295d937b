# A batch file: run through the command interpreter with the file as its
# argument, so it needs no execute bit and no interpreter line.
printf 'Content-Type: text/plain\r\n\r\n'
printf 'batch file %s\n' "$(basename "$0")"
