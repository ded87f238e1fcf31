// preview: the report of a virtual router that booted in a sandbox
// directory (docs/preview.md).
//
//   preview [--text|--json|--html|--dot] ROOT
//   preview --plan [--from-name NAME] [--to-name NAME] FROM_ROOT TO_ROOT
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/system.h"
#include "preview/plan.h"
#include "preview/report.h"

namespace {

int usage() {
  std::fputs(
      "usage: preview [--text|--json|--html|--dot] ROOT\n"
      "  the report of the virtual router that booted in the sandbox ROOT\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--plan") return preview::plan_main(argc - 1, argv + 1);
  std::string form = "text", root;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--text" || a == "--json" || a == "--html" || a == "--dot") form = a.substr(2);
    else if ((!a.empty() && a[0] == '-') || !root.empty()) return usage();
    else root = a;
  }
  if (root.empty() || root[0] != '/') return usage();
  // Every read goes through the platform's sandbox backend at ROOT: the
  // settings store, the interfaces, the process table, the files.
  sys::set_env("QUENLIT_ROOT", root);
  if (!sys::sandboxed() || !sys::exists("/trace")) {
    std::fprintf(stderr, "preview: %s holds no booted router (no trace)\n", root.c_str());
    return 1;
  }
  preview::Report r = preview::build(root);
  std::string out;
  if (form == "json") out = preview::to_json(r);
  else if (form == "dot") out = preview::to_dot(r);
  else if (form == "html") out = preview::to_html(r, sys::read_file(preview::kPicture).value_or(""));
  else out = preview::to_text(r);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
