#include <cstdio>

int main() {
  std::fputs("usage: vantle-core <blocks|order|validate|inspect|extract|graph|encode> ...\n", stderr);
  return 2;
}
