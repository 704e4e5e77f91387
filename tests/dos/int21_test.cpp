// The extender's table of INT 21h functions against the interface page that
// programs are written to: the same functions, and each in the page as its
// row in the table says (what it passes on as it is, what takes a name).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

enum Kind { PLAIN, NAME, OWN };

struct Row {
  int ah;
  Kind kind;
};

const Row rows[] = {
#define FN(ah, kind, run) {ah, kind},
#include "dosx/int21.def"
#undef FN
};

std::string page() {
  std::ifstream in(QTAP_EXTENDER_DOC);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string trim(const std::string &s) {
  size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// "0Eh", "4B00h", "0Ch (but not ...)": the function's AH, or -1.
int ahof(const std::string &word) {
  std::string w = trim(word);
  size_t h = w.find('h');
  if (h == std::string::npos || (h != 2 && h != 4)) return -1;
  return std::stoi(w.substr(0, 2), nullptr, 16);
}

// The rows of the page's INT 21h table: AH and the notes of each function.
std::map<int, std::string> tablerows(const std::string &doc) {
  std::map<int, std::string> out;
  std::istringstream in(doc.substr(doc.find("## INT 21h")));
  std::string line;
  bool in_table = false;
  while (std::getline(in, line)) {
    if (line.rfind("| AH |", 0) == 0) {
      in_table = true;
      continue;
    }
    if (!in_table || line.rfind("|---", 0) == 0) continue;
    if (line.rfind("| ", 0) != 0) break;
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream cs(line.substr(1));
    while (std::getline(cs, cell, '|')) cells.push_back(trim(cell));
    std::istringstream fs(cells.at(0));
    std::string f;
    while (std::getline(fs, f, ',')) out[ahof(f)] = cells.size() > 2 ? cells[2] : "";
  }
  return out;
}

// The functions the page says are passed on as they are.
std::vector<int> passedon(const std::string &doc) {
  const std::string from = "with the low 16\nbits of the registers: ", to = ", besides those of the table";
  size_t a = doc.find(from), b = doc.find(to, a);
  EXPECT_NE(a, std::string::npos);
  EXPECT_NE(b, std::string::npos);
  std::string list = doc.substr(a + from.size(), b - a - from.size());
  for (char &c : list)
    if (c == '\n') c = ' ';
  size_t and_at;
  while ((and_at = list.find(" and ")) != std::string::npos) list.replace(and_at, 5, ", ");
  std::vector<int> out;
  std::istringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    size_t to_at = item.find(" to ");
    int lo = ahof(to_at == std::string::npos ? item : item.substr(0, to_at));
    int hi = to_at == std::string::npos ? lo : ahof(item.substr(to_at + 4));
    EXPECT_GE(lo, 0) << item;
    for (int ah = lo; ah <= hi; ah++) out.push_back(ah);
  }
  return out;
}

TEST(Int21, TheTableHasTheFunctionsOfThePage) {
  std::string doc = page();
  ASSERT_FALSE(doc.empty()) << QTAP_EXTENDER_DOC;
  std::map<int, std::string> table = tablerows(doc);
  std::vector<int> listed = passedon(doc);
  std::map<int, Kind> def;
  for (const Row &r : rows) {
    EXPECT_EQ(def.count(r.ah), 0u) << "AH " << std::hex << r.ah << " twice in the table";
    def[r.ah] = r.kind;
  }
  std::map<int, int> seen;
  for (const auto &t : table) seen[t.first]++;
  for (int ah : listed) seen[ah]++;
  for (const auto &s : seen) {
    EXPECT_EQ(s.second, 1) << "AH " << std::hex << s.first << " in the page more than once";
    EXPECT_EQ(def.count(s.first), 1u) << "AH " << std::hex << s.first << " is in the page, not in the table";
  }
  for (const auto &d : def)
    EXPECT_EQ(seen.count(d.first), 1u) << "AH " << std::hex << d.first << " is in the table, not in the page";
  for (int ah : listed) EXPECT_EQ(def[ah], PLAIN) << "AH " << std::hex << ah << " is passed on as it is";
  for (const auto &t : table) {
    Kind k = def[t.first];
    EXPECT_EQ(k == NAME, t.second == "name at EDX") << "AH " << std::hex << t.first << ": " << t.second;
    if (k == PLAIN) {
      EXPECT_EQ(t.second.find(" at "), std::string::npos) << "AH " << std::hex << t.first;
    }
  }
}

}  // namespace
