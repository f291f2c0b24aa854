#include "bridge/closest_name.h"

#include <algorithm>
#include <cctype>

namespace bridge {
namespace {

constexpr size_t kMostEdits = 2;

char Fold(char c) { return char(std::tolower(static_cast<unsigned char>(c))); }

// Edits from `a` to `b` (optimal string alignment), letter case ignored; any
// count above kMostEdits reads as kMostEdits + 1.
size_t Edits(std::string_view a, std::string_view b) {
  const size_t too_many = kMostEdits + 1;
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > kMostEdits) return too_many;
  std::vector<size_t> before(b.size() + 1), row(b.size() + 1), now(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    now[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t same = Fold(a[i - 1]) == Fold(b[j - 1]) ? 0 : 1;
      now[j] = std::min({row[j] + 1, now[j - 1] + 1, row[j - 1] + same});
      if (i > 1 && j > 1 && Fold(a[i - 1]) == Fold(b[j - 2]) && Fold(a[i - 2]) == Fold(b[j - 1]))
        now[j] = std::min(now[j], before[j - 2] + 1);
    }
    before.swap(row);
    row.swap(now);
  }
  return std::min(row[b.size()], too_many);
}

}  // namespace

std::string ClosestName(std::string_view name, const std::vector<std::string>& candidates) {
  if (std::find(candidates.begin(), candidates.end(), name) != candidates.end()) return "";
  // A short name is a letter or two away from too much: one edit in four.
  const size_t allowed = std::min(kMostEdits, name.size() / 4);
  std::string best;
  size_t best_edits = allowed + 1;
  for (const std::string& c : candidates) {
    const size_t edits = Edits(name, c);
    if (edits < best_edits) {
      best = c;
      best_edits = edits;
    }
  }
  return best;
}

}  // namespace bridge
