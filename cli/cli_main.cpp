// `movara`: the command-line host. It runs the stand-in Movara, loads the
// SEQ plug-ins from plugins/ beside the program or from the installed
// plug-in folder, and drives them as Movara does. Verbs: demo, import,
// export, convert, inspect, map, preview; `movara VERB --help` tells more.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli_batch_options.h"
#include "cli_inspect_formats.h"
#include "cli_output.h"
#include "cli_platform.h"
#include "cli_status.h"
#include "cli_text.h"
#include "cli_retarget.h"
#include "cli_verbs.h"
#include "movara_host.h"

namespace {

// Where the plug-ins are looked for when --plugins is not given: plugins/
// beside the program (the build tree), else the installed plug-in folder
// CLI_INSTALLED_PLUGIN_FOLDER, relative to the program so that an installed
// tree may be moved ("." on Windows, where the plug-ins sit beside
// movara.exe). The first of the two that holds either plug-in's module is
// taken; when neither does, plugins/ beside the program, which the load
// error then names.
std::string cli_default_plugin_folder_get_f() {
  const std::string folder = cli_executable_folder_get_f();
  if (folder.empty()) {
    return "plugins";
  }
  const std::filesystem::path build_tree_folder = std::filesystem::path(folder) / "plugins";
  const std::filesystem::path installed_folder =
      (std::filesystem::path(folder) / CLI_INSTALLED_PLUGIN_FOLDER).lexically_normal();
  for (const std::filesystem::path& candidate : {build_tree_folder, installed_folder}) {
    for (const char* name : {"vestan", "orlune"}) {
      std::error_code error;
      if (std::filesystem::is_regular_file(candidate / cli_plugin_file_name_get_f(name), error)) {
        return candidate.string();
      }
    }
  }
  return build_tree_folder.string();
}

// The first argument that looks like an option but is none of the
// program's own, which CLI11 would only report as a missing verb; "" if none.
std::string cli_unknown_option_find_f(const std::vector<std::string>& arguments) {
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
    if (argument == "--plugins" || argument == "--fault") {
      ++index;  // its value
      continue;
    }
    if (argument.rfind("--plugins=", 0) == 0 || argument.rfind("--fault=", 0) == 0 || argument == "-v" ||
        argument == "--verbose" || argument == "-h" || argument == "--help" || argument == "--version") {
      continue;
    }
    if (argument.size() > 1 && argument[0] == '-') {
      return argument;
    }
    return std::string();  // a verb or an operand: CLI11's message stands
  }
  return std::string();
}

// CLI11's message for a wrong command line in the program's own words: one
// line, lower case, options named even where CLI11 hides them.
std::string cli_usage_message_get_f(const CLI::ParseError& error, const std::vector<std::string>& arguments,
                                    const std::string& verbs_text) {
  std::string message = error.what();
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
    message.pop_back();
  }
  for (char& character : message) {
    if (character == '\n') {
      character = ' ';
    }
  }
  std::smatch match;
  if (message == "A subcommand is required") {
    const std::string unknown = cli_unknown_option_find_f(arguments);
    return unknown.empty() ? "a verb is required: " + verbs_text
                           : "unknown option '" + unknown + "'";
  }
  // An option given without its value; CLI11 leaves the name of a hidden one out.
  if (std::regex_match(message, match, std::regex("(.*): [0-9]+ required [A-Z]+ missing"))) {
    std::string name = match[1];
    if (name.empty() && !arguments.empty()) {
      name = arguments.back();
    }
    return name + " needs a value";
  }
  if (std::regex_match(message, match, std::regex("Could not convert: (.*) = (.*)"))) {
    return std::string(match[1]) + " " + std::string(match[2]) + ": expected a whole number";
  }
  if (std::regex_match(message, match, std::regex("(.*): At Most 1 required but received ([0-9]+)"))) {
    return std::string(match[1]) + " is given " + std::string(match[2]) + " times; give it once";
  }
  if (message.size() > 1 && std::isupper(static_cast<unsigned char>(message[0])) != 0 &&
      std::islower(static_cast<unsigned char>(message[1])) != 0) {
    message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
  }
  return message;
}

// Movara's counts of misused calls, taken before and after a verb.
struct CLI_MISUSE_COUNT_TYPE {
  long block = 0;
  long handle = 0;
  long call = 0;
  long status = 0;
};

CLI_MISUSE_COUNT_TYPE cli_misuse_count_get_f() {
  CLI_MISUSE_COUNT_TYPE count;
  count.block = mvh_block_misuse_count_get_f();
  count.handle = mvh_handle_misuse_count_get_f();
  count.call = mvh_call_misuse_count_get_f();
  count.status = mvh_status_get_f().misuse_count;
  return count;
}

// One warning line when the verb misused Movara's calls: a plug-in (or this
// program) relied on leniency that Movara's interface does not promise, which
// a real Movara may not grant. Status calls after a status window that
// --fault kept from opening are no misuse: the plug-ins do not read that
// call's result, as its interface allows.
void cli_misuse_warn(const CLI_MISUSE_COUNT_TYPE& before, const CLI_OPTIONS_TYPE& options) {
  const CLI_MISUSE_COUNT_TYPE after = cli_misuse_count_get_f();
  const long block = after.block - before.block;
  const long handle = after.handle - before.handle;
  const long call = after.call - before.call;
  const long status = options.fault_function == "stw_status_initialize_e" ? 0 : after.status - before.status;
  const long total = block + handle + call + status;
  if (total <= 0) {
    return;
  }
  std::fflush(stdout);
  std::fprintf(stderr,
               "warning: Movara's calls were misused %ld time%s (memory blocks %ld, handles %ld, arguments %ld, "
               "status window %ld): a plug-in or this program relies on leniency that Movara does not promise\n",
               total, total == 1 ? "" : "s", block, handle, call, status);
}

// The verb a command line names: its first word that is one of the
// program's verbs (after the program's own options); "" for none.
std::string cli_verb_find_f(const CLI::App& app, const std::vector<std::string>& arguments) {
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
    if (argument == "--plugins" || argument == "--fault") {
      ++index;
      continue;
    }
    if (!argument.empty() && argument[0] == '-') continue;
    for (const CLI::App* verb : app.get_subcommands([](const CLI::App*) { return true; })) {
      if (verb->get_name() == argument) return argument;
    }
    return std::string();
  }
  return std::string();
}

// "demo, import, ..., map": the program's verbs as its help lists them.
std::string cli_verbs_text_get_f(const CLI::App& app, const char* last_joint) {
  std::vector<std::string> names;
  for (const CLI::App* verb : app.get_subcommands([](const CLI::App*) { return true; })) {
    names.push_back(verb->get_name());
  }
  std::string text;
  for (std::size_t index = 0; index < names.size(); ++index) {
    text += (index == 0 ? "" : index + 1 == names.size() ? last_joint : ", ") + names[index];
  }
  return text;
}

// A word where a verb belongs that is none: refused, with the verbs there are.
int cli_verb_unknown_refuse_f(const CLI::App& app, const std::string& word) {
  std::fprintf(stderr, "error: unknown verb '%s' (verbs: %s; see movara --help)\n", cli_text_message_get_f(word).c_str(),
               cli_verbs_text_get_f(app, ", ").c_str());
  return CLI_EXIT_USAGE;
}

// A wrong command line points to the help of the verb it was for.
int cli_usage_error_print_f(const CLI::App& app, const CLI::ParseError& error,
                            const std::vector<std::string>& arguments) {
  const std::string verb = cli_verb_find_f(app, arguments);
  std::fprintf(stderr, "error: %s (see %s%s --help)\n", cli_text_message_get_f(cli_usage_message_get_f(error, arguments, cli_verbs_text_get_f(app, " or "))).c_str(),
               app.get_name().c_str(), verb.empty() ? "" : (" " + verb).c_str());
  return CLI_EXIT_USAGE;
}



}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"movara: runs the SEQ plug-ins Vestan (import) and Orlune (export) on the stand-in Movara",
               "movara"};
  app.set_version_flag("--version", std::string("movara ") + CLI_VERSION_TEXT);
  app.require_subcommand(1);
  app.fallthrough();
  // Options start with '-' on every platform: on Windows a path may start
  // with '/', which must not be read as a Windows-style option.
  app.allow_windows_style_options(false);

  CLI_OPTIONS_TYPE options;
  options.plugin_folder = cli_default_plugin_folder_get_f();
  const std::string installed_plugin_folder = CLI_INSTALLED_PLUGIN_FOLDER;
  app.add_option("--plugins", options.plugin_folder,
                 "Folder that holds the plug-ins (default: plugins/ beside the program, else " +
                     (installed_plugin_folder == "." ? std::string("the program's folder")
                                                     : installed_plugin_folder + " from it") +
                     ")")
      ->option_text("DIR");
  app.add_flag("-v,--verbose", options.verbose, "Print every request sent to a plug-in and its answer");

  std::string fault;
  app.add_option("--fault", fault, "FUNCTION:N makes the N-th call of a Movara function fail (for tests)")
      ->group("");
  bool pause_before_move = false;
  app.add_flag("--pause-before-move", pause_before_move,
               "Wait for SIGUSR1 once every output is written, before any is moved into place (for tests)")
      ->group("");
  const std::string force_text = "Replace an output that is read-only";

  std::string demo_folder;
  CLI::App* demo = app.add_subcommand(
      "demo", "Export a built-in two-figure animation through Orlune and import the files back through Vestan");
  demo->add_option("DIR", demo_folder, "Folder for the files (default: a fresh temporary folder, removed at the end)");
  bool demo_keep = false;
  demo->add_flag("--keep", demo_keep, "Keep the fresh temporary folder (without DIR) and say where it is");

  std::string import_path;
  std::string import_json;
  CLI::App* import = app.add_subcommand("import", "Import a SEQ file through Vestan and summarise the animation");
  import->add_option("FILE.seq", import_path, "The SEQ file")->required();
  CLI::Option* import_json_option =
      import->add_option("--json", import_json, "Also write the whole animation as a JSON document");
  import->add_flag("--force", options.force, force_text);

  std::string export_json;
  std::string export_path;
  CLI_RANGE_OPTIONS_TYPE range;
  CLI::App* export_verb = app.add_subcommand(
      "export", "Build an animation from a JSON document and export it through Orlune");
  export_verb->add_option("IN.json", export_json, "The animation as JSON")->required();
  export_verb->add_option("OUT.seq", export_path,
                          "The SEQ file; with several figures OUT_0.seq, OUT_1.seq, ...")
      ->required();
  CLI::Option* start_option =
      export_verb->add_option("--start", range.start_frame, "First frame to export (default 0)");
  CLI::Option* end_option =
      export_verb->add_option("--end", range.end_frame, "Last frame to export (default: the last keyed frame)");
  export_verb->add_flag("--force", options.force, force_text);

  CLI_CONVERT_OPTIONS_TYPE convert;
  CLI::App* convert_verb = app.add_subcommand(
      "convert", "Convert between SEQ (through Vestan and Orlune), JSON and BVH files, told by their extensions");
  // IN OUT, or IN... -o OUTDIR for many files (cli_batch.h).
  std::vector<std::string> convert_operands;
  convert_verb->add_option("IN OUT", convert_operands,
                           "The file to read (.seq, .json, .bvh, .gltf or .glb) and the file to write (likewise; "
                           "with several figures a SEQ, BVH or glTF output writes OUT_0, OUT_1, ...); with -o, the "
                           "files, folders and globs to convert");
  CLI_BATCH_OPTIONS_TYPE batch;
  CLI::Option* batch_folder_option = cli_batch_options_add(convert_verb, &batch);
  convert_verb->add_option("--from", convert.from, "The input's format (seq, json, bvh, gltf, glb) whatever its extension");
  convert_verb->add_option("--to", convert.to, "The output's format (seq, json, bvh, gltf, glb) whatever its extension");
  CLI::Option* convert_start_option = convert_verb->add_option(
      "--start", convert.range.start_frame, "First frame of a SEQ or BVH output (default 0)");
  CLI::Option* convert_end_option = convert_verb->add_option(
      "--end", convert.range.end_frame, "Last frame of a SEQ or BVH output (default: the last keyed frame)");
  CLI::Option* convert_rate_option = convert_verb->add_option(
      "--rate", convert.rate,
      "Frames per second of a BVH or JSON output, resampled from the input (default: the input's; a SEQ file is 30)");
  convert_verb->add_flag("--force", options.force, force_text);
  convert_verb->add_option("--animation", options.gltf_animation,
                           "The animation of a glTF input to read, by name or index (default: the first)");
  // The up axis and units of a BVH input.
  convert_verb->add_option("--up", convert.lengths.up, "A BVH input's up axis: z turns a Z-up file y-up (y: as it is)")
      ->check(CLI::IsMember({"y", "z"}));
  CLI::Option* convert_scale_option =
      convert_verb->add_option("--scale", convert.lengths.scale, "Multiply every length of a BVH input by S");
  convert_verb->add_option("--units", convert.lengths.units,
                           "A BVH input's length unit (cm, m, in), converted to centimetres, the stock male's")
      ->check(CLI::IsMember({"cm", "m", "in"}));
  convert_verb->add_option("--skeleton", convert.skeleton_path,
                           "A BVH or JSON file whose skeleton (tree, offsets, root rest height) a SEQ input takes, "
                           "joints matched by name");

  CLI_MAP_OPTIONS_TYPE map_options;
  CLI::App* map_verb = app.add_subcommand(
      "map", "Print the joint map that --onto uses: each target joint, the source joints driving it and how");
  map_verb->add_option("IN", map_options.input_path, "The file whose figures are mapped: .seq, .json or .bvh")
      ->required();
  cli_retarget_options_add(map_verb, &map_options.retarget, true);
  map_verb->add_option("--from", map_options.from, "The input's format (seq, json, bvh) whatever its extension");
  map_verb->add_option("--up", map_options.lengths.up, "A BVH input's up axis: z turns a Z-up file y-up")
      ->check(CLI::IsMember({"y", "z"}));
  CLI::Option* map_scale_option =
      map_verb->add_option("--scale", map_options.lengths.scale, "Multiply every length of a BVH input by S");
  map_verb->add_option("--units", map_options.lengths.units, "A BVH input's length unit (cm, m, in)")
      ->check(CLI::IsMember({"cm", "m", "in"}));
  // `preview`: every option of the verb in one place.
  CLI_PREVIEW_OPTIONS_TYPE preview;
  std::vector<std::string> preview_files;
  CLI::App* preview_verb = app.add_subcommand(
      "preview", "Draw one or more motions in one frame of reference: a contact sheet (.png), an animation (.gif) "
                 "or a player page (.html), told by OUT's extension");
  preview_verb
      ->add_option("FILES", preview_files,
                   "IN... OUT: the files to show (.seq, .json, .bvh, .gltf, .glb), then the picture to write")
      ->required();
  CLI::Option* preview_start_option =
      preview_verb->add_option("--start", preview.range.start_frame, "First frame of each input (default 0)");
  CLI::Option* preview_end_option =
      preview_verb->add_option("--end", preview.range.end_frame, "Last frame of each input (default: its last)");
  preview_verb->add_option("--up", preview.lengths.up, "A BVH input's up axis: z turns a Z-up file y-up (y: as it is)")
      ->check(CLI::IsMember({"y", "z"}));
  CLI::Option* preview_scale_option =
      preview_verb->add_option("--scale", preview.lengths.scale, "Multiply every length of a BVH input by S");
  preview_verb->add_option("--units", preview.lengths.units,
                           "A BVH input's length unit (cm, m, in), converted to centimetres, the stock male's")
      ->check(CLI::IsMember({"cm", "m", "in"}));
  preview_verb->add_option("--animation", options.gltf_animation,
                           "The animation of each glTF input to show, by name or index (default: the first)");
  preview_verb->add_flag("--above", preview.above, "A contact sheet also shows the take from above");
  CLI::Option* preview_fps_option = preview_verb->add_option(
      "--fps", preview.fps, "Frames per second of an animation (default: the take's own, at most 50)");
  preview_verb->add_flag("--force", options.force, force_text);
  preview_verb->add_option("--skeleton", preview.skeleton_path,
                           "A BVH or JSON file whose skeleton a SEQ input takes (as convert --skeleton)");
  preview_verb->add_option("--onto", preview.onto,
                           "Show each input retargeted onto Movara's stock male (male) or a .bvh or .json file's skeleton");
  preview_verb->add_option("--map", preview.map_path, "With --onto: a JSON joint map overriding the automatic one")
      ->needs("--onto");
  // Retargeting onto another figure.
  convert_verb->add_option("--onto", convert.onto,
                           "Retarget the motion onto Movara's stock male (male) or onto the skeleton of a .bvh or "
                           ".json file");
  convert_verb
      ->add_option("--map", convert.map_path,
                   "With --onto: a JSON object of target joint -> source joint names overriding the joint map")
      ->needs("--onto");

  std::string inspect_path;
  CLI::App* inspect = app.add_subcommand(
      "inspect", "Walk the structure of a SEQ file without importing it and tell where a malformed one goes wrong");
  inspect->add_option("FILE.seq", inspect_path, "The SEQ file (or a BVH or JSON file: its structure)")->required();
  std::string inspect_from;
  bool inspect_json = false;
  inspect->add_option("--from", inspect_from, "The file's format (seq, json, bvh) whatever its extension")
      ->check(CLI::IsMember({"seq", "json", "bvh"}, CLI::ignore_case));
  inspect->add_flag("--json", inspect_json, "Print the structure as a JSON document");

  // `movara help [VERB]` is `movara [VERB] --help`.
  std::vector<std::string> words(argv, argv + argc);
  if (words.size() >= 2 && words[1] == "help") {
    if (words.size() > 3) {
      std::fprintf(stderr, "error: help takes one verb (see movara --help)\n");
      return CLI_EXIT_USAGE;
    }
    if (words.size() == 3 && cli_verb_find_f(app, {words[2]}).empty()) return cli_verb_unknown_refuse_f(app, words[2]);
    words.erase(words.begin() + 1);
    words.push_back("--help");
  }
  std::vector<char*> word_pointers;
  for (std::string& word : words) word_pointers.push_back(&word[0]);
  argc = static_cast<int>(word_pointers.size());
  argv = word_pointers.data();
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    const std::string first = argc > 1 ? argv[1] : "";
    if (!first.empty() && first[0] != '-' && cli_verb_find_f(app, {first}).empty()) {
      return cli_verb_unknown_refuse_f(app, first);
    }
    return cli_usage_error_print_f(app, error, std::vector<std::string>(argv + 1, argv + argc));
  }
  if (!fault.empty()) {
    const std::size_t colon = fault.rfind(':');
    long call = 0;
    try {
      call = colon == std::string::npos ? 0 : std::stol(fault.substr(colon + 1));
    } catch (const std::exception&) {
      call = 0;
    }
    if (call <= 0) {
      std::fprintf(stderr, "error: --fault %s: expected FUNCTION:N with N from 1 (see movara --help)\n",
                   cli_text_message_get_f(fault).c_str());
      return CLI_EXIT_USAGE;
    }
    options.fault_function = fault.substr(0, colon);
    options.fault_call = call;
  }
  // An output named by an empty word is a wrong command line, not "no output".
  const std::vector<std::pair<bool, std::string>> outputs = {
      {import->parsed() && import_json_option->count() > 0 && import_json.empty(), "--json"},
      {export_verb->parsed() && export_path.empty(), "OUT.seq"},
      {convert_verb->parsed() && batch_folder_option->count() == 0 && convert_operands.size() == 2 &&
           convert_operands[1].empty(),
       "OUT"}};
  for (const auto& output : outputs) {
    if (output.first) {
      std::fprintf(stderr, "error: %s is an empty file name; give the file to write (see movara --help)\n",
                   output.second.c_str());
      return CLI_EXIT_USAGE;
    }
  }
  if (preview_verb->parsed()) {
    if (preview_files.size() < 2) {
      std::fprintf(stderr, "error: give one or more inputs and then the picture to write (see movara preview --help)\n");
      return CLI_EXIT_USAGE;
    }
    preview.output_path = preview_files.back();
    preview.inputs.assign(preview_files.begin(), preview_files.end() - 1);
    preview.range.start_given = preview_start_option->count() > 0;
    preview.range.end_given = preview_end_option->count() > 0;
    preview.lengths.scale_given = preview_scale_option->count() > 0;
    preview.fps_given = preview_fps_option->count() > 0;
  }
  range.start_given = start_option->count() > 0;
  range.end_given = end_option->count() > 0;
  // Formats are named in any case, as extensions are (.BVH, --to BVH).
  for (std::string* format : {&convert.from, &convert.to, &map_options.from}) {
    for (char& character : *format) character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  }
  convert.range.start_given = convert_start_option->count() > 0;
  convert.range.end_given = convert_end_option->count() > 0;
  convert.rate_given = convert_rate_option->count() > 0;
  convert.lengths.scale_given = convert_scale_option->count() > 0;
  map_options.lengths.scale_given = map_scale_option->count() > 0;
  const bool batch_asked = convert_verb->parsed() && batch_folder_option->count() > 0;
  batch.operands = convert_operands;
  if (convert_verb->parsed() && !batch_asked) {
    std::string batch_error;
    if (!cli_batch_one_file_operands_take_f(convert_operands, batch, &convert, &batch_error)) {
      std::fprintf(stderr, "error: %s (see movara --help)\n", batch_error.c_str());
      return CLI_EXIT_USAGE;
    }
  }

  // This host never reads the stand-in's journal of calls; it would cost a
  // byte and a few instructions per call over a long take.
  mvh_journal_enable(false);
  cli_status_bar_install();
  cli_output_signals_install(pause_before_move);
  const CLI_MISUSE_COUNT_TYPE misuse_before = cli_misuse_count_get_f();
  int status = CLI_EXIT_USAGE;
  if (inspect->parsed()) {
    status = cli_inspect_file_run_f(inspect_path, inspect_from, inspect_json);
  } else if (import->parsed()) {
    status = cli_import_run_f(options, import_path, import_json);
  } else if (export_verb->parsed()) {
    status = cli_export_run_f(options, export_json, export_path, range);
  } else if (convert_verb->parsed()) {
    status = batch_asked ? cli_batch_run_f(options, convert, batch)
             : cli_convert_script_needed_f(convert, batch.quiet, batch.strict)
                 ? cli_convert_script_run_f(options, convert, batch.quiet, batch.strict)
                 : cli_convert_run_f(options, convert);
  } else if (map_verb->parsed()) {
    status = cli_map_run_f(options, map_options);
  } else if (preview_verb->parsed()) {
    status = cli_preview_run_f(options, preview);
  } else if (demo->parsed()) {
    status = cli_demo_run_f(options, demo_folder, demo_keep);
  }
  mvh_status_listener_set(nullptr, nullptr);
  cli_misuse_warn(misuse_before, options);
  mvh_reset();
  std::fflush(stdout);
  return status;
}
