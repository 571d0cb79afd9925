// Joint names cleaned and looked up in the dictionary of naming families.
#include "retarget_names.h"

#include <cctype>
#include <map>
#include <set>
#include <vector>

namespace retarget {

namespace {

using KIND = RETARGET_KIND_TYPE;

// Every word of the naming families, cleaned as a name is (lower case, no
// separators, no side, no digits).
const std::map<std::string, RETARGET_KIND_TYPE>& retarget_name_dictionary_get_f() {
  static const std::map<std::string, RETARGET_KIND_TYPE> dictionary = {
      // roots and references above the figure
      {"root", KIND::ROOT}, {"reference", KIND::ROOT}, {"armature", KIND::ROOT}, {"master", KIND::ROOT},
      {"origin", KIND::ROOT}, {"trajectory", KIND::ROOT}, {"bip", KIND::ROOT}, {"", KIND::ROOT},
      // the pelvis
      {"hips", KIND::HIPS}, {"spinebase", KIND::HIPS}, {"pelvis", KIND::PELVIS}, {"hip", KIND::HIP},
      {"hipjoint", KIND::HIP_PIECE}, {"buttock", KIND::HIP_PIECE}, {"hipbone", KIND::HIP_PIECE},
      // the spine
      {"spine", KIND::SPINE}, {"lowerback", KIND::SPINE}, {"abdomen", KIND::SPINE}, {"abdomenlower", KIND::SPINE},
      {"abdomenupper", KIND::SPINE}, {"waist", KIND::SPINE}, {"torso", KIND::SPINE}, {"spinemid", KIND::SPINE},
      {"spinelower", KIND::SPINE}, {"spinemiddle", KIND::SPINE}, {"lowerspine", KIND::SPINE},
      {"midspine", KIND::SPINE}, {"middlespine", KIND::SPINE}, {"back", KIND::SPINE}, {"belly", KIND::SPINE},
      {"stomach", KIND::SPINE},
      {"chest", KIND::CHEST}, {"upperchest", KIND::CHEST}, {"chestupper", KIND::CHEST}, {"chestlower", KIND::CHEST},
      {"thorax", KIND::CHEST}, {"upperback", KIND::CHEST}, {"spineshoulder", KIND::CHEST},
      {"spineupper", KIND::CHEST}, {"upperspine", KIND::CHEST}, {"ribcage", KIND::CHEST}, {"spinechest", KIND::CHEST},
      // neck and head
      {"neck", KIND::NECK}, {"lowerneck", KIND::NECK}, {"upperneck", KIND::NECK}, {"necklower", KIND::NECK},
      {"neckupper", KIND::NECK}, {"neckbase", KIND::NECK},
      {"head", KIND::HEAD}, {"skull", KIND::HEAD},
      // arms
      {"collar", KIND::COLLAR}, {"clavicle", KIND::COLLAR}, {"collarbone", KIND::COLLAR}, {"clav", KIND::COLLAR},
      {"shoulder", KIND::SHOULDER},
      {"arm", KIND::UPPER_ARM}, {"upperarm", KIND::UPPER_ARM}, {"uparm", KIND::UPPER_ARM},
      {"armupper", KIND::UPPER_ARM}, {"shldr", KIND::UPPER_ARM}, {"humerus", KIND::UPPER_ARM},
      {"bicep", KIND::UPPER_ARM}, {"biceps", KIND::UPPER_ARM},
      {"forearm", KIND::FOREARM}, {"lowerarm", KIND::FOREARM}, {"loarm", KIND::FOREARM},
      {"armlower", KIND::FOREARM}, {"elbow", KIND::FOREARM}, {"radius", KIND::FOREARM}, {"ulna", KIND::FOREARM},
      {"wrist", KIND::WRIST}, {"hand", KIND::HAND},
      {"fingers", KIND::FINGERS}, {"finger", KIND::FINGERS}, {"thumb", KIND::FINGERS}, {"index", KIND::FINGERS},
      {"middle", KIND::FINGERS}, {"ring", KIND::FINGERS}, {"pinky", KIND::FINGERS}, {"pinkie", KIND::FINGERS},
      {"little", KIND::FINGERS}, {"metacarpal", KIND::FINGERS}, {"fingerbase", KIND::FINGERS},
      {"palm", KIND::FINGERS}, {"carpal", KIND::FINGERS},
      // legs
      {"thigh", KIND::THIGH}, {"upleg", KIND::THIGH}, {"upperleg", KIND::THIGH}, {"legupper", KIND::THIGH},
      {"femur", KIND::THIGH},
      {"shin", KIND::SHIN}, {"leg", KIND::SHIN}, {"lowerleg", KIND::SHIN}, {"loleg", KIND::SHIN},
      {"leglower", KIND::SHIN}, {"knee", KIND::SHIN}, {"tibia", KIND::SHIN}, {"calf", KIND::SHIN},
      {"ankle", KIND::ANKLE}, {"foot", KIND::FOOT},
      {"toe", KIND::TOE}, {"toes", KIND::TOE}, {"toebase", KIND::TOE}, {"ball", KIND::TOE}, {"bigtoe", KIND::TOE},
      // named, driven by nothing
      {"eye", KIND::EXTRA}, {"eyes", KIND::EXTRA}, {"jaw", KIND::EXTRA}, {"tongue", KIND::EXTRA},
      {"nose", KIND::EXTRA}, {"ear", KIND::EXTRA}, {"breast", KIND::EXTRA}, {"pectoral", KIND::EXTRA},
      {"chin", KIND::EXTRA}, {"brow", KIND::EXTRA}, {"hair", KIND::EXTRA}};
  return dictionary;
}

// Words that start a name without naming anything: exporters' prefixes.
const std::set<std::string>& retarget_name_prefixes_get_f() {
  static const std::set<std::string> prefixes = {"bip", "def", "org", "mch", "jnt", "joint", "bn", "bone",
                                                 "cc", "mixamorig", "rig", "skeleton", "character"};
  return prefixes;
}

// Words anywhere in a name that change nothing about the part.
const std::set<std::string>& retarget_name_fillers_get_f() {
  static const std::set<std::string> fillers = {"twist", "bend", "roll", "jnt", "bone", "bn", "jt"};
  return fillers;
}

// Words that end a chain: the tip beyond its last joint.
const std::set<std::string>& retarget_name_ends_get_f() {
  static const std::set<std::string> ends = {"end", "nub", "tip", "top", "site"};
  return ends;
}

RETARGET_SIDE_TYPE retarget_side_word_get_f(const std::string& word) {
  if (word == "left" || word == "l" || word == "lf" || word == "lft") return RETARGET_SIDE_TYPE::LEFT;
  if (word == "right" || word == "r" || word == "rt" || word == "rgt") return RETARGET_SIDE_TYPE::RIGHT;
  return RETARGET_SIDE_TYPE::NONE;
}

bool retarget_word_known_f(const std::string& word) {
  return retarget_name_dictionary_get_f().count(word) > 0;
}

bool retarget_text_starts_f(const std::string& text, const std::string& start) {
  return text.size() >= start.size() && text.compare(0, start.size(), start) == 0;
}

// The kind of a cleaned word: the dictionary, then the families that number
// or qualify their finger, toe and face joints ("handindex", "toe2", "eyesmplhf").
RETARGET_KIND_TYPE retarget_word_kind_get_f(const std::string& word) {
  const auto found = retarget_name_dictionary_get_f().find(word);
  if (found != retarget_name_dictionary_get_f().end()) return found->second;
  static const std::vector<std::string> finger_words = {"finger", "thumb", "index", "middle", "ring",
                                                        "pinky",  "pinkie", "metacarpal", "little"};
  std::string rest = retarget_text_starts_f(word, "hand") ? word.substr(4) : word;
  for (const std::string& finger : finger_words) {
    if (retarget_text_starts_f(rest, finger)) return KIND::FINGERS;
  }
  if (retarget_text_starts_f(word, "toe")) return KIND::TOE;
  static const std::vector<std::string> face_words = {"eye", "jaw", "tongue", "lip", "teeth", "brow", "cheek"};
  for (const std::string& face : face_words) {
    if (retarget_text_starts_f(word, face)) return KIND::EXTRA;
  }
  return KIND::UNKNOWN;
}

// The words of a name: split at anything but letters and digits, at a
// change from lower to upper case, between letters and digits, and before
// the last capital of a run followed by a lower-case letter ("LHip": L, Hip).
std::vector<std::string> retarget_name_words_get_f(const std::string& name) {
  std::vector<std::string> words;
  std::string word;
  const auto flush = [&]() {
    if (!word.empty()) words.push_back(word);
    word.clear();
  };
  for (std::size_t index = 0; index < name.size(); ++index) {
    const unsigned char c = static_cast<unsigned char>(name[index]);
    if (!std::isalnum(c)) {
      flush();
      continue;
    }
    if (!word.empty()) {
      const unsigned char previous = static_cast<unsigned char>(name[index - 1]);
      const bool next_lower =
          index + 1 < name.size() && std::islower(static_cast<unsigned char>(name[index + 1])) != 0;
      if ((std::islower(previous) && std::isupper(c)) || (std::isdigit(previous) != 0) != (std::isdigit(c) != 0) ||
          (std::isupper(previous) && std::isupper(c) && next_lower)) {
        flush();
      }
    }
    word.push_back(static_cast<char>(std::tolower(c)));
  }
  flush();
  return words;
}

}  // namespace

const char* retarget_side_text_get_f(RETARGET_SIDE_TYPE side) {
  return side == RETARGET_SIDE_TYPE::LEFT ? "left" : side == RETARGET_SIDE_TYPE::RIGHT ? "right" : "";
}

RETARGET_NAME_TYPE retarget_name_read_f(const std::string& name) {
  RETARGET_NAME_TYPE result;
  // A namespace ("mixamorig:", "Character1:") names the rig, not the joint.
  const std::size_t colon = name.rfind(':');
  std::vector<std::string> words = retarget_name_words_get_f(colon == std::string::npos ? name : name.substr(colon + 1));
  // Digits number segments and fingers; they never tell the part.
  std::vector<std::string> kept;
  for (const std::string& word : words) {
    if (!std::isdigit(static_cast<unsigned char>(word[0]))) kept.push_back(word);
  }
  words = kept;
  while (words.size() > 1 && retarget_name_prefixes_get_f().count(words.front()) > 0) words.erase(words.begin());
  kept.clear();
  for (const std::string& word : words) {
    if (words.size() == 1 || retarget_name_fillers_get_f().count(word) == 0) kept.push_back(word);
  }
  words = kept;
  bool ended = false;
  while (words.size() > 1 && retarget_name_ends_get_f().count(words.back()) > 0) {
    words.pop_back();
    ended = true;
  }
  std::string core;
  for (const std::string& word : words) {
    const RETARGET_SIDE_TYPE side = retarget_side_word_get_f(word);
    if (side != RETARGET_SIDE_TYPE::NONE && result.side == RETARGET_SIDE_TYPE::NONE && words.size() > 1) {
      result.side = side;
      continue;
    }
    core += word;
  }
  // A side glued to the word: "lShldr" in one word is already split, but
  // "lhip", "lefttoebase" and "hipleft" written in one case are not.
  if (result.side == RETARGET_SIDE_TYPE::NONE && !retarget_word_known_f(core)) {
    for (const char* glued : {"left", "right"}) {
      const std::string side_word = glued;
      const RETARGET_SIDE_TYPE side = retarget_side_word_get_f(side_word);
      if (core.size() > side_word.size() && retarget_text_starts_f(core, side_word) &&
          retarget_word_kind_get_f(core.substr(side_word.size())) != KIND::UNKNOWN) {
        result.side = side;
        core = core.substr(side_word.size());
        break;
      }
      if (core.size() > side_word.size() && core.compare(core.size() - side_word.size(), side_word.size(), side_word) == 0 &&
          retarget_word_kind_get_f(core.substr(0, core.size() - side_word.size())) != KIND::UNKNOWN) {
        result.side = side;
        core = core.substr(0, core.size() - side_word.size());
        break;
      }
    }
    if (result.side == RETARGET_SIDE_TYPE::NONE && core.size() > 2 && (core[0] == 'l' || core[0] == 'r') &&
        retarget_word_kind_get_f(core) == KIND::UNKNOWN && retarget_word_kind_get_f(core.substr(1)) != KIND::UNKNOWN) {
      result.side = core[0] == 'l' ? RETARGET_SIDE_TYPE::LEFT : RETARGET_SIDE_TYPE::RIGHT;
      core = core.substr(1);
    }
  }
  result.core = core;
  result.kind = retarget_word_kind_get_f(core);
  if (ended) {
    // The tip of a chain: beyond the hand the fingers, beyond the foot the toes.
    if (result.kind == KIND::HAND || result.kind == KIND::WRIST || result.kind == KIND::FINGERS) {
      result.kind = KIND::FINGERS;
    } else if (result.kind == KIND::FOOT || result.kind == KIND::ANKLE || result.kind == KIND::TOE) {
      result.kind = KIND::TOE;
    } else {
      result.kind = KIND::EXTRA;
    }
  }
  return result;
}

}  // namespace retarget
