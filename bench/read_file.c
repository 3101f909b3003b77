/* The start-up baseline: a C program that opens a file and reads it to its end, the least
 * any program that lists a novel's headings must do. scripts/bench-startup.sh times
 * `quorlatxt-cli headings` of a small novel against it.
 *
 *   read_file FILE      exits 1 when the file cannot be opened or read
 */
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  static char buffer[65536];
  if (argc != 2) return 2;
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) {
  }
  close(fd);
  return got < 0 ? 1 : 0;
}
