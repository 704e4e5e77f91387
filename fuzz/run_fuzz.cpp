// The runner's execution of parsed lines, with redirections, pipes and
// groups, in the current directory (run it in an empty one), against the
// execution rules applied to the parsed list over a model of the files.
// The programs are this file's own and run inside the process: the
// runner's execution source is included with its start of a program
// renamed, and the process's standard input and output are files.
//
// The input picks the line, a token a byte (at most 80), from the table
// below.
#define pspawn fakespawn
#include "../cmdrun/exec.cpp"
#undef pspawn

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const char *const tokens[] = {
    "a", "b", "c", "echo", "CAT", "nosuch", " x", " 'y z'", " \"q\"", " ", ";", "|", "(", ")", "<f",
    ">f", ">>f", "<g", ">g", ">>g", "<d", ">d", "<missing", ">", "<",
    // Names of scratch form: one that the line creates, one that exists.
    " > .\\#0000002.tmp", " < .\\#0000002.tmp", " >> .\\#0000004.tmp", " -o #0000003.tmp"};
constexpr int NTOKENS = sizeof tokens / sizeof tokens[0];

// Every file the harness reads is a regular file, where a read gives less
// than it was asked for only at the end: no further read to see the end.
// From the handle's offset, or with whole the file from its start,
// wherever the offset is.
std::string readfd(int fd, bool whole = false) {
  std::string s;
  char buf[4096];
  ssize_t k;
  do {
    k = whole ? pread(fd, buf, sizeof buf, (off_t)s.size()) : read(fd, buf, sizeof buf);
    if (k < 0) abort();
    s.append(buf, (size_t)k);
  } while (k == (ssize_t)sizeof buf);
  return s;
}

std::string readname(const std::string &name) {
  int fd = open(name.c_str(), O_RDONLY);
  if (fd < 0) abort();
  std::string s = readfd(fd);
  close(fd);
  return s;
}

void writefd(int fd, const std::string &s) {
  if (write(fd, s.data(), s.size()) != (ssize_t)s.size()) abort();
}

using Files = std::map<std::string, std::string>;

// The current directory, open for the whole run: each listing starts it
// again rather than opening it anew.
DIR *cwd;

// The regular files of the current directory with their bytes.
Files listfiles() {
  Files f;
  rewinddir(cwd);
  while (dirent *e = readdir(cwd)) {
    struct stat st;
    bool reg = e->d_type == DT_UNKNOWN ? stat(e->d_name, &st) == 0 && S_ISREG(st.st_mode) : e->d_type == DT_REG;
    if (reg) f[e->d_name] = readname(e->d_name);
  }
  return f;
}

// The directory as every run finds it: a file f, a directory d, and an old
// file of scratch form.
const Files startfiles = {{"f", "F\n"}, {".\\#0000004.tmp", "old\n"}};

void writename(const std::string &name, const std::string &s) {
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) abort();
  writefd(fd, s);
  close(fd);
}

// Makes the directory as every run finds it, from whatever is in it.
void setup() {
  DIR *d = opendir(".");
  if (!d) abort();
  std::vector<std::string> names;
  while (dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  for (auto &n : names)
    if (unlink(n.c_str()) < 0 && rmdir(n.c_str()) < 0) abort();
  if (mkdir("d", 0777) < 0) abort();
  for (auto &f : startfiles) writename(f.first, f.second);
}

// Puts the directory back as every run finds it, given its regular files
// now: removes the others, writes f and the old file again where they
// differ. The directory d stays: a line names no path inside it, and
// nothing the runner does removes a directory.
void reset(const Files &now) {
  for (auto &f : now)
    if (!startfiles.count(f.first) && unlink(f.first.c_str()) < 0) abort();
  for (auto &f : startfiles) {
    auto i = now.find(f.first);
    if (i == now.end() || i->second != f.second) writename(f.first, f.second);
  }
}

// The open descriptors among 0 to 63, asked in one call: poll marks each
// one that is not open.
int countfds() {
  pollfd p[64];
  for (int fd = 0; fd < 64; fd++) p[fd] = {fd, 0, 0};
  if (poll(p, 64, 0) < 0) abort();
  int n = 0;
  for (const pollfd &q : p) n += !(q.revents & POLLNVAL);
  return n;
}

// A command of the parsed list, as execution finds it.
struct Cmd {
  std::string name, optfile, in, out;
  bool opt, hasin, hasout, append, scratch;
  uint8_t term;
};

std::vector<std::vector<Cmd>> snapshot(const CmdList *l) {
  std::vector<std::vector<Cmd>> v;
  for (CmdBlock *b = l->blocks; b; b = b->next) {
    v.emplace_back();
    for (CmdNode *k = b->first; k; k = k->next) {
      Cmd c;
      c.name = k->name;
      c.opt = k->optfile != nullptr;
      if (c.opt) c.optfile = k->optfile;
      c.hasin = k->infile != nullptr;
      if (c.hasin) c.in = k->infile;
      c.hasout = k->outfile != nullptr;
      if (c.hasout) c.out = k->outfile;
      c.append = (k->outflags & FLAPPEND) != 0;
      c.scratch = (k->outflags & (FLOWNED | FLSCRATCH)) == (FLOWNED | FLSCRATCH);
      c.term = k->term;
      v.back().push_back(c);
    }
  }
  return v;
}

const std::string cantreassign = "DAZoro: Can't reassign file\r\n";

struct Model {
  Files files;
  std::set<std::string> dirs{"d"};
  std::string console = "S";  // what the runner's standard input still holds
  std::string out, err;
  int result = 0;
};

std::string lower(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return s;
}

// The program a command name starts, "" for none that exists.
std::string program(const std::string &name) {
  std::string n = lower(name);
  if (n == "echo") return "qsay";
  if (n == "cat") return "qtap";
  return name == "a" || name == "b" || name == "c" ? name : "";
}

// Execution by its rules: the pipe rule and the block rule never override
// a command's own name; the input is opened before the output; a file that
// cannot be opened is reported and the command uses the runner's stream; a
// program that cannot be started ends the line.
void model(std::vector<std::vector<Cmd>> v, Model *m) {
  for (size_t bi = 0; bi < v.size(); bi++) {
    for (size_t ki = 0; ki < v[bi].size(); ki++) {
      Cmd &k = v[bi][ki];
      if (k.term == TPIPE && ki + 1 < v[bi].size() && !v[bi][ki + 1].hasin) {
        v[bi][ki + 1].hasin = k.hasout;
        v[bi][ki + 1].in = k.out;
      } else if (k.term == TEND && bi + 1 < v.size() && !k.name.empty() && !k.hasout) {
        Cmd &h = v[bi + 1][0];
        if (h.hasout) {
          k.hasout = true;
          k.out = h.out;
          k.append = h.append;
          h.append = true;
        }
      }
      if (k.name.empty()) continue;
      bool inok = k.hasin && m->files.count(k.in);
      if (k.hasin && !inok) m->err += cantreassign;
      // The host takes names of 1 to 255 bytes.
      bool outok = k.hasout && !k.out.empty() && k.out.size() <= 255 && !m->dirs.count(k.out);
      if (k.hasout && !outok) m->err += cantreassign;
      if (outok && k.append) m->files.emplace(k.out, "");
      if (outok && !k.append) m->files[k.out] = "";
      std::string prog = program(k.name);
      if (prog.empty()) {
        m->err += "DAZoro: No such file or directory\r\n";
        m->result = -1;
        return;
      }
      std::string input = inok ? m->files[k.in] : m->console;
      if (!inok) m->console.clear();
      std::string text = prog + (k.opt ? " " + m->files[k.optfile] : "") + "[" + input + "]\n";
      (outok ? m->files[k.out] : m->out) += text;
    }
  }
}

int errfd = -1;

}  // namespace

// The programs a, b, c, qsay and qtap: each writes its name, the bytes of
// its option file and, in brackets, all that its standard input holds.
int fakespawn(const char *prog, const char *const argv[]) {
  std::string p = prog;
  if (p != "a" && p != "b" && p != "c" && p != "qsay" && p != "qtap") {
    errno = ENOENT;
    return -1;
  }
  std::string text = p;
  if (argv[1]) {
    if (argv[1][0] != '@' || argv[2]) abort();
    text += " " + readname(argv[1] + 1);
  }
  text += "[" + readfd(0) + "]\n";
  writefd(1, text);
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Standard input and output are files of their own, and the runner's
  // messages go to a third one; none has a name.
  for (int fd = 0; fd < 3; fd++) {
    int f = open(".runfuzz", O_RDWR | O_CREAT | O_TRUNC, 0666);
    unlink(".runfuzz");
    if (f < 0) abort();
    if (fd < 2) {
      if (dup2(f, fd) < 0) abort();
      close(f);
    } else {
      errfd = f;
    }
  }
  errstream->fd = errfd;
  setup();
  cwd = opendir(".");
  if (!cwd) abort();
  static char name[] = "runfuzz";
  progname = name;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *d, size_t size) {
  std::string line;
  for (size_t i = 0; i < size && i < 80; i++) line += tokens[d[i] % NTOKENS];
  tmpcount = 0;
  for (int fd : {0, 1, errfd}) {
    if (ftruncate(fd, 0) < 0 || lseek(fd, 0, SEEK_SET) < 0) abort();
  }
  if (pwrite(0, "S", 1, 0) != 1) abort();
  int fds = countfds();
  int in0 = savedin, out0 = savedout;

  CmdList l;
  char buf[WORKBUF];
  if (newlist(&l) < 0) abort();
  parseline(&l, line.c_str(), buf);
  if (l.errors) {
    // A line that fails leaves nothing of its own behind.
    freecmds(&l);
    if (listfiles() != startfiles) abort();
    return 0;
  }
  std::vector<std::vector<Cmd>> v = snapshot(&l);
  // The files execution finds: those of the start and the scratch files
  // of the list, which the parse has made. No scratch file is a file that
  // the line names itself.
  Model m;
  m.files = startfiles;
  std::set<std::string> scratch;
  for (auto &b : v)
    for (auto &k : b) {
      if (k.opt) scratch.insert(k.optfile);
      if (k.scratch) scratch.insert(k.out);
    }
  for (auto &n : scratch) m.files[n] = readname(n);
  for (auto &b : v)
    for (auto &k : b)
      if ((k.hasin && scratch.count(k.in)) || (k.hasout && !k.scratch && scratch.count(k.out)))
        abort();

  model(v, &m);
  int r = execcmds(&l);
  freecmds(&l);
  for (auto &n : scratch) m.files.erase(n);

  if (lseek(0, 0, SEEK_CUR) < 0) abort();
  std::string out = readfd(1, true), err = readfd(errfd, true);
  Files files = listfiles();
  if (r != m.result || out != m.out || err != m.err || files != m.files) {
    std::string why = "line: " + line + "\nresult " + std::to_string(r) + ", wanted " +
                      std::to_string(m.result) + "\nout: " + out + "\nwanted: " + m.out +
                      "\nerr: " + err + "\nwanted: " + m.err + "\nfiles:";
    for (auto &f : files) why += " [" + f.first + "] " + f.second;
    why += "\nwanted:";
    for (auto &f : m.files) why += " [" + f.first + "] " + f.second;
    writefd(2, why + "\n");
    abort();
  }
  // Nothing is left open but the saved handles, each made once.
  if (countfds() != fds + (in0 == 0 && savedin > 0) + (out0 == 0 && savedout > 0)) abort();
  reset(files);
  return 0;
}
