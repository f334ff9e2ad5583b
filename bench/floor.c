/* The floor the benchmark measures the client against: the same exchange written as the
 * plainest C client can do it. It looks the service up, connects to port 50, gives the
 * lookup's list back as a client that runs for months must, sends the marker record and
 * the update record, shows the one reply and ends; no option, no settings file, no
 * keep-alive.
 *   floor IP USERNAME PASSWORD DOMAIN */
#define _POSIX_C_SOURCE 200809L
#include <netdb.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char **argv) {
  struct addrinfo hints, *found;
  char record[120], marker[120], reply[1025];
  ssize_t got;
  size_t n;
  int s;

  if (argc != 5) return 2;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo("localhost", "50", &hints, &found) != 0) return 254;

  memset(record, 0, sizeof record);
  strncpy(record, argv[2], 19);
  strncpy(record + 20, argv[3], 19);
  strncpy(record + 40, argv[1], 15);
  strncpy(record + 56, argv[4], 63);
  memcpy(marker, record, sizeof marker);
  memcpy(marker, "Dot 51", 7);
  memcpy(record, marker, 7); /* the marker's tail stays behind a short name */
  n = strnlen(argv[2], 19);
  memcpy(record, argv[2], n);
  record[n] = '\0';

  s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0 || connect(s, found->ai_addr, found->ai_addrlen) != 0) return 1;
  freeaddrinfo(found);
  send(s, marker, sizeof marker, 0);
  send(s, record, sizeof record, 0);
  got = recv(s, reply, sizeof reply - 1, 0);
  reply[got > 0 ? got : 0] = '\0';
  printf("\n%s\n", reply);
  return 0;
}
