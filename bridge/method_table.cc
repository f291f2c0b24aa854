#include "bridge/method_table.h"

namespace bridge {

int FindMethod(std::string_view name) {
  for (const Method& m : kMethods)
    if (table_check::SameName(m.name, name)) return m.id;
  return 0;
}

}  // namespace bridge
