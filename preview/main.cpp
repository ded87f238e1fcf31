// preview: the report of a virtual router that booted in a sandbox
// directory (docs/preview.md).
//
//   preview [--text|--json|--html|--dot] [--factory FILE] [--svg FILE] ROOT
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "preview/report.h"

namespace {

int usage() {
  std::fputs(
      "usage: preview [--text|--json|--html|--dot] [--factory FILE] [--svg FILE] [--program SERVICE] ROOT\n"
      "  the report of the virtual router that booted in the sandbox ROOT\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string form = "text", factory, svg, program, root;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (a == "--text" || a == "--json" || a == "--html" || a == "--dot") form = a.substr(2);
    else if (a == "--factory") { if (!value(factory)) return usage(); }
    else if (a == "--svg") { if (!value(svg)) return usage(); }
    else if (a == "--program") { if (!value(program)) return usage(); }
    else if (!a.empty() && a[0] == '-') return usage();
    else if (root.empty()) root = a;
    else return usage();
  }
  struct stat st{};
  if (root.empty()) return usage();
  if (::stat((root + "/trace").c_str(), &st) != 0) {
    std::fprintf(stderr, "preview: %s holds no booted router (no trace)\n", root.c_str());
    return 1;
  }
  // The settings store, the interfaces and the files are the sandbox's:
  // every read goes through the platform's sandbox backend.
  ::setenv("QUENLIT_ROOT", root.c_str(), 1);
  preview::Report r = preview::build(root, factory, program);
  std::string out;
  if (form == "json") out = preview::to_json(r);
  else if (form == "dot") out = preview::to_dot(r);
  else if (form == "html") {
    std::string text;
    if (svg.empty() && !r.picture.empty()) svg = r.picture;
    if (!svg.empty()) {
      std::ifstream in(svg, std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      text = s.str();
    }
    out = preview::to_html(r, text);
  } else out = preview::to_text(r);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
