// A yescrypt hash of yescrypt's least cost for the password on standard input, for the
// end-to-end cases: a check at the default cost runs on a worker at nice 10, and on a
// machine busy with other work it can outlast the wait of a client whose clock runs fast.
#include <crypt.h>

#include <cstdio>
#include <cstring>
#include <string>

int main() {
  std::string password;
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
    password.push_back(static_cast<char>(c));
  }
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$y$", 1, nullptr, 0, setting, sizeof setting) == nullptr) {
    std::perror("crypt_gensalt_rn");
    return 1;
  }
  crypt_data data{};
  const char* hash = crypt_rn(password.c_str(), setting, &data, sizeof data);
  if (hash == nullptr || hash[0] == '*') {
    std::perror("crypt_rn");
    return 1;
  }
  std::puts(hash);
  return 0;
}
