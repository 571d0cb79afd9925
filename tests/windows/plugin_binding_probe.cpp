// How a plug-in DLL binds to the program that loads it on Windows.
//
// plugin_binding_probe EXPECTATION DLL...
//
// Built three ways (see CMakeLists.txt). With PROBE_CARRIES_STAND_IN the
// program carries the stand-in Movara, exports its functions and bears the
// Movara executable's file name: EXPECTATION "binds" then requires every
// import of Movara's functions to resolve to this very program's export of
// it, and each plug-in to register its format through those functions when
// asked ('FREG'), as in Movara. Without the stand-in the program exports
// none of Movara's functions: EXPECTATION "module_missing" (a program of
// another name: the Movara executable is not there) or "function_missing" (a
// program of the Movara executable's name that lacks the functions) requires
// the loader to refuse each DLL with that error, and the program to name what
// is missing, read from the DLL's own import table. (Wine binds a missing
// function to a stub instead of refusing; see plugin_refused_f.)
//
// One line per DLL; exits 0 when every DLL behaved as expected, 1 otherwise.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(PROBE_CARRIES_STAND_IN)
#include "movara_host.h"
#endif

namespace {

struct IMPORT_MODULE_TYPE {
  std::string name;
  std::vector<std::string> functions;  // imported by name
};

std::vector<unsigned char> file_bytes_read_f(const char* path) {
  std::vector<unsigned char> bytes;
  if (std::FILE* file = std::fopen(path, "rb")) {
    unsigned char buffer[4096];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
      bytes.insert(bytes.end(), buffer, buffer + count);
    }
    std::fclose(file);
  }
  return bytes;
}

// The file offset of a relative virtual address, through the section table;
// 0 when no section holds it.
std::size_t image_offset_f(const std::vector<unsigned char>& bytes, const IMAGE_NT_HEADERS* headers,
                           DWORD address) {
  // The section table follows the optional header, within the file.
  const std::size_t table = static_cast<std::size_t>(
      reinterpret_cast<const unsigned char*>(&headers->OptionalHeader) - bytes.data()) +
                            headers->FileHeader.SizeOfOptionalHeader;
  if (table + headers->FileHeader.NumberOfSections * sizeof(IMAGE_SECTION_HEADER) > bytes.size()) return 0;
  const auto* section = reinterpret_cast<const IMAGE_SECTION_HEADER*>(bytes.data() + table);
  for (WORD index = 0; index < headers->FileHeader.NumberOfSections; ++index, ++section) {
    const DWORD start = section->VirtualAddress;
    const DWORD size = section->SizeOfRawData > section->Misc.VirtualSize ? section->SizeOfRawData
                                                                          : section->Misc.VirtualSize;
    if (address >= start && address - start < size) {
      const std::size_t offset = section->PointerToRawData + (address - start);
      return offset < bytes.size() ? offset : 0;
    }
  }
  return 0;
}

// A terminated text at `offset`, or "" when it runs past the file.
std::string image_text_f(const std::vector<unsigned char>& bytes, std::size_t offset) {
  std::string text;
  while (offset != 0 && offset < bytes.size() && bytes[offset] != 0) {
    text.push_back(static_cast<char>(bytes[offset++]));
  }
  return offset < bytes.size() ? text : std::string();
}

// The import table of the DLL file, read without loading it: the one thing
// that says what the loader looked for when it refused.
std::vector<IMPORT_MODULE_TYPE> import_table_read_f(const char* path) {
  std::vector<IMPORT_MODULE_TYPE> modules;
  const std::vector<unsigned char> bytes = file_bytes_read_f(path);
  if (bytes.size() < sizeof(IMAGE_DOS_HEADER)) return modules;
  IMAGE_DOS_HEADER dos;
  std::memcpy(&dos, bytes.data(), sizeof dos);
  if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0 ||
      static_cast<std::size_t>(dos.e_lfanew) + sizeof(IMAGE_NT_HEADERS) > bytes.size()) {
    return modules;
  }
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(bytes.data() + dos.e_lfanew);
  if (headers->Signature != IMAGE_NT_SIGNATURE ||
      headers->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT) {
    return modules;
  }
  const DWORD table = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
  std::size_t offset = image_offset_f(bytes, headers, table);
  while (offset != 0 && offset + sizeof(IMAGE_IMPORT_DESCRIPTOR) <= bytes.size()) {
    IMAGE_IMPORT_DESCRIPTOR descriptor;
    std::memcpy(&descriptor, bytes.data() + offset, sizeof descriptor);
    if (descriptor.Name == 0) break;
    IMPORT_MODULE_TYPE module;
    module.name = image_text_f(bytes, image_offset_f(bytes, headers, descriptor.Name));
    const DWORD thunks = descriptor.OriginalFirstThunk != 0 ? descriptor.OriginalFirstThunk
                                                            : descriptor.FirstThunk;
    for (std::size_t thunk = image_offset_f(bytes, headers, thunks);
         thunk != 0 && thunk + sizeof(IMAGE_THUNK_DATA) <= bytes.size(); thunk += sizeof(IMAGE_THUNK_DATA)) {
      IMAGE_THUNK_DATA data;
      std::memcpy(&data, bytes.data() + thunk, sizeof data);
      if (data.u1.AddressOfData == 0) break;
      if (IMAGE_SNAP_BY_ORDINAL(data.u1.Ordinal)) continue;
      // The hint (two bytes) comes before the name.
      const std::size_t name = image_offset_f(bytes, headers, static_cast<DWORD>(data.u1.AddressOfData));
      module.functions.push_back(image_text_f(bytes, name == 0 ? 0 : name + 2));
    }
    modules.push_back(module);
    offset += sizeof(IMAGE_IMPORT_DESCRIPTOR);
  }
  return modules;
}

std::string error_text_f(DWORD error) {
  char text[512] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      error, 0, text, sizeof text, nullptr);
  std::string result(text, length);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' ')) {
    result.pop_back();
  }
  return result.empty() ? "no system text" : result;
}

std::string program_name_get_f() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  const char* name = std::strrchr(path, '\\');
  return name != nullptr ? name + 1 : path;
}

// What the loader found missing: a module that is neither loaded nor found
// on the search path, or the functions that a loaded module does not export.
std::string missing_describe_f(const char* path) {
  std::string description;
  for (const IMPORT_MODULE_TYPE& module : import_table_read_f(path)) {
    HMODULE loaded = GetModuleHandleA(module.name.c_str());
    if (loaded == nullptr) {
      char found[MAX_PATH] = {};
      if (SearchPathA(nullptr, module.name.c_str(), nullptr, MAX_PATH, found, nullptr) == 0) {
        description += "; it imports " + std::to_string(module.functions.size()) + " functions from " +
                       module.name + ", which is not this program (" + program_name_get_f() +
                       ") nor any module the loader finds";
      }
      continue;
    }
    std::vector<std::string> missing;
    for (const std::string& function : module.functions) {
      if (GetProcAddress(loaded, function.c_str()) == nullptr) missing.push_back(function);
    }
    if (!missing.empty()) {
      description += "; " + module.name + (loaded == GetModuleHandleA(nullptr) ? " (this program)" : "") +
                     " lacks " + std::to_string(missing.size()) + " of the " +
                     std::to_string(module.functions.size()) + " functions it imports from there, first " +
                     missing.front();
    }
  }
  return description.empty() ? "; nothing missing found in its import table" : description;
}

// The imports of a loaded module from a module of this program's file name
// (the loader takes this program for it): `bound` counts the slots that hold
// this program's own export of that name, `unbound` names the others.
struct PROGRAM_IMPORTS_TYPE {
  long bound = 0;
  std::vector<std::string> unbound;
};

PROGRAM_IMPORTS_TYPE program_imports_get_f(HMODULE module) {
  PROGRAM_IMPORTS_TYPE imports;
  auto* base = reinterpret_cast<unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const DWORD table = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
  HMODULE program = GetModuleHandleA(nullptr);
  const std::string program_name = program_name_get_f();
  for (auto* descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + table); descriptor->Name != 0;
       ++descriptor) {
    const char* module_name = reinterpret_cast<const char*>(base + descriptor->Name);
    if (lstrcmpiA(module_name, program_name.c_str()) != 0) continue;
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + descriptor->OriginalFirstThunk);
    const auto* slots = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      const char* function = reinterpret_cast<const char*>(by_name->Name);
      const FARPROC exported = GetProcAddress(program, function);
      if (exported != nullptr && reinterpret_cast<ULONG_PTR>(exported) == slots->u1.Function) {
        ++imports.bound;
      } else {
        imports.unbound.push_back(function);
      }
    }
  }
  return imports;
}

#if defined(PROBE_CARRIES_STAND_IN)
// Loads the plug-in the way the program does, asks it to register its
// format, and checks that it did so through this program's functions.
bool plugin_binds_f(const char* path) {
  HMODULE module = LoadLibraryA(path);
  if (module == nullptr) {
    const DWORD error = GetLastError();
    std::printf("%s: refused: error %lu (%s)%s\n", path, static_cast<unsigned long>(error),
                error_text_f(error).c_str(), missing_describe_f(path).c_str());
    return false;
  }
  const PROGRAM_IMPORTS_TYPE imports = program_imports_get_f(module);
  FreeLibrary(module);
  if (imports.bound == 0 || !imports.unbound.empty()) {
    std::printf("%s: %ld of its imports from %s are bound to this program's exports, %zu are not%s%s\n",
                path, imports.bound, program_name_get_f().c_str(), imports.unbound.size(),
                imports.unbound.empty() ? "" : ", first ",
                imports.unbound.empty() ? "" : imports.unbound.front().c_str());
    return false;
  }
  const long checked = imports.bound;

  mvh_reset();
  MVH_PLUGIN_TYPE plugin;
  std::string error;
  if (!mvh_plugin_load_f(path, &plugin, &error)) {
    std::printf("%s: the stand-in could not load it: %s\n", path, error.c_str());
    return false;
  }
  FM_FILE_IDENTIFIER_TYPE identifier = {};
  bool registered = mvh_file_identifier_make_f(&identifier, path);
  mvh_journal_clear();
  registered = registered && mvh_plugin_request_f(plugin, MSG_FREG, &identifier) == 0;
  const std::vector<std::string> journal = mvh_journal_get_f();
  registered = registered && mvh_formats_get_f().size() == 1 && mvh_formats_get_f()[0].extension == "seq";
  mvh_plugin_unload(&plugin);
  if (!registered || journal.empty()) {
    std::printf("%s: did not register its format through this program ('FREG', %zu calls)\n", path,
                journal.size());
    return false;
  }
  std::printf("%s: bound to %s: %ld of Movara's functions resolve to this program's exports; "
              "'FREG' registered the format in %zu calls back into it\n",
              path, program_name_get_f().c_str(), checked, journal.size());
  return true;
}
#endif

// The loader refuses the plug-in with `expected_error`, and the program names
// what is missing: the Movara executable, or the first function it lacks.
//
// Where the loader instead binds a missing function to a stub that fails
// only when called (Wine does, where Windows refuses with
// ERROR_PROC_NOT_FOUND), the module is not called: the program names the
// functions left unbound and frees it.
bool plugin_refused_f(const char* path, DWORD expected_error) {
  const std::string executable_name = PROBE_MOVARA_EXECUTABLE_NAME;
  HMODULE module = LoadLibraryA(path);
  if (module != nullptr) {
    const PROGRAM_IMPORTS_TYPE imports = program_imports_get_f(module);
    FreeLibrary(module);
    const bool stubbed = expected_error == ERROR_PROC_NOT_FOUND && imports.bound == 0 &&
                         !imports.unbound.empty();
    std::printf("%s: loaded into %s, which exports none of Movara's functions; %zu imports from %s "
                "left unbound%s%s\n",
                path, program_name_get_f().c_str(), imports.unbound.size(), executable_name.c_str(),
                imports.unbound.empty() ? "" : ", first ",
                imports.unbound.empty() ? "" : imports.unbound.front().c_str());
    if (stubbed) {
      std::printf("%s: the loader bound them to stubs instead of refusing with error %lu\n", path,
                  static_cast<unsigned long>(ERROR_PROC_NOT_FOUND));
    }
    return stubbed;
  }
  const DWORD error = GetLastError();
  const std::string missing = missing_describe_f(path);
  std::printf("%s: refused: error %lu (%s)%s\n", path, static_cast<unsigned long>(error),
              error_text_f(error).c_str(), missing.c_str());
  const std::string named = expected_error == ERROR_MOD_NOT_FOUND ? "functions from " + executable_name + ","
                                                                   : executable_name + " (this program) lacks";
  return error == expected_error && missing.find(named) != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  // No dialog for a DLL that cannot load: the error comes back to the caller.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  if (argc < 3) {
    std::fprintf(stderr, "usage: plugin_binding_probe binds|module_missing|function_missing DLL...\n");
    return 2;
  }
  const std::string expectation = argv[1];
  bool all_as_expected = true;
  for (int index = 2; index < argc; ++index) {
    bool as_expected = false;
    if (expectation == "module_missing") {
      as_expected = plugin_refused_f(argv[index], ERROR_MOD_NOT_FOUND);
    } else if (expectation == "function_missing") {
      as_expected = plugin_refused_f(argv[index], ERROR_PROC_NOT_FOUND);
#if defined(PROBE_CARRIES_STAND_IN)
    } else if (expectation == "binds") {
      as_expected = plugin_binds_f(argv[index]);
#endif
    } else {
      std::fprintf(stderr, "plugin_binding_probe: this build cannot check '%s'\n", expectation.c_str());
      return 2;
    }
    all_as_expected = all_as_expected && as_expected;
  }
  std::fflush(stdout);
  return all_as_expected ? 0 : 1;
}
