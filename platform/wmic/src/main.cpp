// "wmic" stand-in: prints the identifier tables the machine identifier reads.
// VANTRA_WMIC_ROOT, when set, is the folder that stands for "/" (for tests).
#include <cstdio>
#include <cstdlib>

#include "platform/wmic/wmic_table.h"

int main(int argc, char** argv) {
  const char* root = std::getenv("VANTRA_WMIC_ROOT");
  std::optional<vantra::wmic::Table> table =
      vantra::wmic::Query(std::vector<std::string>(argv + 1, argv + argc), root != nullptr ? root : "");
  if (!table) {
    std::fputs("Invalid query: only csproduct get UUID, cpu get processorid and diskdrive get serialnumber.\n",
               stderr);
    return 1;
  }
  std::string text = vantra::wmic::Format(*table);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
