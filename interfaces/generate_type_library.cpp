// Build tool: turns the type library's introspection XML into the C++
// interfaces, their dispatch tables and their gMock implementations.
//   generate_type_library ZAVServeLib.xml OUTPUT_FOLDER
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace {

constexpr char kLibraryNamespace[] = "urn:caldrin:ZAVServeLib";
constexpr char kBusPrefix[] = "com.caldrin.ZAVServe.";

struct Param {
  std::string name;
  std::string attributes;  // "", "in", "out" or "out, retval"
  std::string com_type;    // "BSTR*", "IUser**", "unsigned char[]", ...
  std::string bus_type;
  std::string direction;
};

struct Member {
  std::string name;
  int dispid = 0;
  std::string kind;  // "method", "propget" or "propput"
  std::vector<Param> params;
};

struct Interface {
  std::string name;
  std::string iid;
  bool dual = true;
  std::vector<Member> members;
};

struct Enumeration {
  std::string name;
  std::string typedef_name;
  std::string help;
  std::vector<std::pair<std::string, std::string>> members;
};

struct CoClass {
  std::string name;
  std::string clsid;
  std::string default_interface;
};

struct Library {
  std::string name;
  std::string version;
  std::string lcid;
  std::string libid;
  std::vector<Enumeration> enumerations;
  std::vector<CoClass> coclasses;
  std::vector<Interface> interfaces;
};

// How a parameter's automation type reads in C++ and on the bus.
struct TypeMapping {
  enum Category { kValue, kEnum, kObject } category = kValue;
  std::string base;       // the value's own type: std::string, IUser, ProductInfo, ...
  std::string parameter;  // the declaration in the member's signature
  std::string local;      // the invoker's variable
  std::string bus_type;
  bool out = false;
};

std::vector<std::string> g_errors;

void Fail(const std::string& where, const std::string& what) { g_errors.push_back(where + ": " + what); }

bool IsElement(xmlNode* node, const char* name, bool in_library_namespace) {
  if (node->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(node->name), name) != 0) {
    return false;
  }
  bool ours = node->ns != nullptr &&
              std::strcmp(reinterpret_cast<const char*>(node->ns->href), kLibraryNamespace) == 0;
  return ours == in_library_namespace;
}

std::string Attribute(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return "";
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

// The value of the child annotation named kBusPrefix + name.
std::string Annotation(xmlNode* node, const std::string& name) {
  for (xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (IsElement(child, "annotation", false) && Attribute(child, "name") == kBusPrefix + name) {
      return Attribute(child, "value");
    }
  }
  return "";
}

std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Splits "[a, b] rest" into "a, b" and "rest".
void SplitAttributes(const std::string& text, std::string* attributes, std::string* rest) {
  attributes->clear();
  *rest = Trim(text);
  if (rest->empty() || (*rest)[0] != '[') return;
  size_t close = rest->find(']');
  if (close == std::string::npos) return;
  *attributes = Trim(rest->substr(1, close - 1));
  *rest = Trim(rest->substr(close + 1));
}

bool MapType(const Library& library, const std::string& com_type, TypeMapping* mapping) {
  static const std::map<std::string, std::pair<std::string, std::string>> kValues = {
      {"BSTR", {"std::string", "s"}},
      {"VARIANT_BOOL", {"VARIANT_BOOL", "b"}},
      {"DATE", {"DATE", "d"}},
      {"long", {"int32_t", "i"}},
      {"unsigned long", {"uint32_t", "u"}},
      {"int64", {"int64_t", "x"}},
      {"uint64", {"uint64_t", "t"}},
      {"unsigned char[]", {"std::vector<uint8_t>", "ay"}},
  };
  std::string base = com_type;
  int stars = 0;
  while (!base.empty() && base.back() == '*') {
    base.pop_back();
    ++stars;
  }
  for (const Interface& interface : library.interfaces) {
    if (interface.name != base) continue;
    if (stars != 1 && stars != 2) return false;
    mapping->category = TypeMapping::kObject;
    mapping->base = base;
    mapping->out = stars == 2;
    mapping->parameter = mapping->out ? "platform::ComPtr<" + base + ">*" : base + "*";
    mapping->local = mapping->out ? "platform::ComPtr<" + base + ">" : base + "*";
    mapping->bus_type = "o";
    return true;
  }
  if (stars > 1) return false;
  auto value = kValues.find(base);
  if (value != kValues.end()) {
    mapping->category = TypeMapping::kValue;
    mapping->base = value->second.first;
    mapping->bus_type = value->second.second;
  } else {
    bool is_enum = false;
    for (const Enumeration& enumeration : library.enumerations) is_enum |= enumeration.name == base;
    if (!is_enum) return false;
    mapping->category = TypeMapping::kEnum;
    mapping->base = base;
    mapping->bus_type = "i";
  }
  mapping->out = stars == 1;
  bool by_reference = mapping->base == "std::string" || mapping->base == "std::vector<uint8_t>";
  mapping->parameter = mapping->out        ? mapping->base + "*"
                       : by_reference      ? "const " + mapping->base + "&"
                                           : mapping->base;
  mapping->local = mapping->base;
  return true;
}

Member ReadMember(xmlNode* node, const std::string& where) {
  Member member;
  member.name = Attribute(node, "name");
  std::string context = where + "." + member.name;
  std::string attributes, rest;
  SplitAttributes(Annotation(node, "ComMember"), &attributes, &rest);
  if (std::sscanf(attributes.c_str(), "id(%d)", &member.dispid) != 1) Fail(context, "no DISPID");
  member.kind = attributes.find("propget") != std::string::npos   ? "propget"
                : attributes.find("propput") != std::string::npos ? "propput"
                                                                  : "method";
  for (xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (!IsElement(child, "arg", false)) continue;
    Param param;
    param.name = Attribute(child, "name");
    param.bus_type = Attribute(child, "type");
    param.direction = Attribute(child, "direction");
    SplitAttributes(Annotation(child, "ComParam"), &param.attributes, &param.com_type);
    member.params.push_back(param);
  }
  return member;
}

bool ReadLibrary(const char* path, Library* library) {
  xmlDoc* document = xmlReadFile(path, nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS);
  if (document == nullptr) {
    Fail(path, "cannot be parsed");
    return false;
  }
  xmlNode* root = xmlDocGetRootElement(document);
  for (xmlNode* node = root ? root->children : nullptr; node != nullptr; node = node->next) {
    if (IsElement(node, "library", true)) {
      library->name = Attribute(node, "name");
      library->version = Attribute(node, "version");
      library->lcid = Attribute(node, "lcid");
      library->libid = Attribute(node, "uuid");
    } else if (IsElement(node, "enum", true)) {
      Enumeration enumeration{Attribute(node, "name"), Attribute(node, "typedef"),
                              Attribute(node, "help"), {}};
      for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (IsElement(child, "member", true)) {
          enumeration.members.emplace_back(Attribute(child, "name"), Attribute(child, "value"));
        }
      }
      library->enumerations.push_back(enumeration);
    } else if (IsElement(node, "coclass", true)) {
      library->coclasses.push_back(
          {Attribute(node, "name"), Attribute(node, "uuid"), Attribute(node, "default")});
    } else if (IsElement(node, "interface", false)) {
      Interface interface;
      interface.name = Attribute(node, "name");
      if (interface.name.rfind(kBusPrefix, 0) != 0) Fail(interface.name, "outside " + std::string(kBusPrefix));
      interface.name.erase(0, std::strlen(kBusPrefix));
      interface.iid = Annotation(node, "IID");
      interface.dual = Annotation(node, "Dual") == "true";
      for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (IsElement(child, "method", false) || IsElement(child, "signal", false)) {
          interface.members.push_back(ReadMember(child, interface.name));
        }
      }
      library->interfaces.push_back(interface);
    }
  }
  xmlFreeDoc(document);
  return true;
}

// The checks that keep the bus view and the automation view of each member in step.
void CheckLibrary(const Library& library) {
  if (library.name.empty() || library.libid.empty()) Fail("library", "name or uuid missing");
  std::set<std::string> interface_names;
  for (const Interface& interface : library.interfaces) {
    if (!interface_names.insert(interface.name).second) Fail(interface.name, "declared twice");
    if (interface.iid.empty()) Fail(interface.name, "no IID");
    std::set<std::pair<int, std::string>> dispids;
    for (const Member& member : interface.members) {
      std::string where = interface.name + "." + member.name;
      if (!dispids.insert({member.dispid, member.kind}).second) Fail(where, "DISPID used twice");
      if (member.kind == "propget" && member.name.rfind("get_", 0) != 0) Fail(where, "propget without get_");
      if (member.kind == "propput" && member.name.rfind("put_", 0) != 0) Fail(where, "propput without put_");
      for (size_t i = 0; i < member.params.size(); ++i) {
        const Param& param = member.params[i];
        std::string at = where + "(" + param.name + ")";
        TypeMapping mapping;
        if (!MapType(library, param.com_type, &mapping)) {
          Fail(at, "unknown type \"" + param.com_type + "\"");
          continue;
        }
        if (mapping.bus_type != param.bus_type) Fail(at, "bus type should be " + mapping.bus_type);
        if (param.direction != (mapping.out ? "out" : "in")) Fail(at, "wrong bus direction");
        bool in_attribute = param.attributes == "in";
        bool out_attribute = param.attributes == "out" || param.attributes == "out, retval";
        if (!param.attributes.empty() && !in_attribute && !out_attribute) Fail(at, "unknown attributes");
        if ((in_attribute && mapping.out) || (out_attribute && !mapping.out)) Fail(at, "direction and type disagree");
        if (param.attributes == "out, retval" && i + 1 != member.params.size()) Fail(at, "retval is not last");
      }
    }
  }
  for (const CoClass& coclass : library.coclasses) {
    if (!interface_names.count(coclass.default_interface)) Fail(coclass.name, "unknown default interface");
  }
}

std::string Signature(const Library& library, const Member& member) {
  std::string text;
  for (const Param& param : member.params) {
    TypeMapping mapping;
    MapType(library, param.com_type, &mapping);
    if (!text.empty()) text += ", ";
    text += mapping.parameter + " " + param.name;
  }
  return text;
}

std::string InvokeKind(const Member& member) {
  if (member.kind == "propget") return "platform::InvokeKind::kPropertyGet";
  if (member.kind == "propput") return "platform::InvokeKind::kPropertyPut";
  return "platform::InvokeKind::kMethod";
}

std::string Header(const Library& library) {
  std::ostringstream out;
  out << "// Generated from interfaces/ZAVServeLib.xml by generate_type_library; do not edit.\n"
         "// The type library: enumerations, identifiers and the abstract interfaces.\n"
         "#ifndef INTERFACES_ZAV_SERVE_LIB_H_\n#define INTERFACES_ZAV_SERVE_LIB_H_\n\n"
         "#include <cstdint>\n#include <string>\n#include <vector>\n\n"
         "#include \"platform/object_model/automation_types.h\"\n"
         "#include \"platform/object_model/dispatch.h\"\n"
         "#include \"platform/object_model/guid.h\"\n"
         "#include \"platform/object_model/object.h\"\n"
         "#include \"platform/object_model/result.h\"\n\n";
  out << "inline constexpr char kTypeLibraryName[] = \"" << library.name << "\";\n"
      << "inline constexpr char kTypeLibraryVersion[] = \"" << library.version << "\";\n"
      << "inline constexpr uint32_t kTypeLibraryLocale = " << library.lcid << ";\n"
      << "inline constexpr platform::Guid LIBID_" << library.name << " = platform::MakeGuid(\""
      << library.libid << "\");\n\n";
  for (const Enumeration& enumeration : library.enumerations) {
    out << "// " << enumeration.typedef_name << ", help string \"" << enumeration.help << "\".\n"
        << "enum " << enumeration.name << " : int32_t {\n";
    for (const auto& [name, value] : enumeration.members) out << "  " << name << " = " << value << ",\n";
    out << "};\n\n";
  }
  for (const Interface& interface : library.interfaces) out << "class " << interface.name << ";\n";
  out << "\nstruct InterfaceInfo {\n  const char* name;\n  platform::Guid iid;\n};\n\n";
  for (const Interface& interface : library.interfaces) {
    out << "inline constexpr platform::Guid IID_" << interface.name << " = platform::MakeGuid(\""
        << interface.iid << "\");\n";
  }
  out << "inline constexpr InterfaceInfo kInterfaces[] = {\n";
  for (const Interface& interface : library.interfaces) {
    out << "    {\"" << interface.name << "\", IID_" << interface.name << "},\n";
  }
  out << "};\n\nstruct CoClassInfo {\n  const char* name;\n  platform::Guid clsid;\n};\n\n";
  for (const CoClass& coclass : library.coclasses) {
    out << "inline constexpr platform::Guid CLSID_" << coclass.name << " = platform::MakeGuid(\""
        << coclass.clsid << "\");\n";
  }
  out << "inline constexpr CoClassInfo kCoClasses[] = {\n";
  for (const CoClass& coclass : library.coclasses) {
    out << "    {\"" << coclass.name << "\", CLSID_" << coclass.name << "},\n";
  }
  out << "};\n";
  for (const Interface& interface : library.interfaces) {
    out << "\n// " << (interface.dual ? "Dual" : "Dispatch-only") << " interface; members in virtual-table order.\n"
        << "class " << interface.name << " : public platform::ComObject {\n public:\n";
    for (const Member& member : interface.members) {
      out << "  virtual HRESULT " << member.name << "(" << Signature(library, member) << ") = 0;  // id "
          << member.dispid << (member.kind == "method" ? "" : ", " + member.kind) << "\n";
    }
    out << "};\n\nextern const platform::DispatchMember<" << interface.name << "> k" << interface.name
        << "Dispatch[" << interface.members.size() << "];\n";
  }
  out << "\n#endif  // INTERFACES_ZAV_SERVE_LIB_H_\n";
  return out.str();
}

std::string Invoker(const Library& library, const Interface& interface, const Member& member) {
  std::ostringstream out;
  out << "     [](" << interface.name << "* object, std::span<platform::DispatchValue> args) -> HRESULT {\n"
      << "       if (args.size() != " << member.params.size() << ") return DISP_E_BADPARAMCOUNT;\n";
  std::string call, write_back;
  for (size_t i = 0; i < member.params.size(); ++i) {
    TypeMapping mapping;
    MapType(library, member.params[i].com_type, &mapping);
    std::string var = "a" + std::to_string(i), slot = "args[" + std::to_string(i) + "]";
    if (!mapping.out) {
      out << "       " << mapping.local << " " << var << "{};\n"
          << "       if (!platform::dispatch::GetIn(" << slot << ", &" << var
          << ")) return DISP_E_TYPEMISMATCH;\n";
    } else if (mapping.category == TypeMapping::kObject) {
      out << "       " << mapping.local << " " << var << " = platform::dispatch::GetOutObject<"
          << mapping.base << ">(" << slot << ");\n";
    } else {
      out << "       " << mapping.local << " " << var << " = platform::dispatch::GetOut<" << mapping.base
          << ">(" << slot << ");\n";
    }
    if (mapping.out) {
      write_back += "       platform::dispatch::PutOut(&" + slot + ", std::move(" + var + "));\n";
    }
    call += (i ? ", " : "") + std::string(mapping.out ? "&" : "") + var;
  }
  out << "       HRESULT hr = object->" << member.name << "(" << call << ");\n"
      << write_back << "       return hr;\n     }";
  return out.str();
}

std::string DispatchSource(const Library& library) {
  std::ostringstream out;
  out << "// Generated from interfaces/ZAVServeLib.xml by generate_type_library; do not edit.\n"
         "// The dispatch tables: every member by DISPID, with its late-bound invoker.\n"
         "#include <span>\n#include <utility>\n\n#include \"interfaces/zav_serve_lib.h\"\n";
  for (const Interface& interface : library.interfaces) {
    out << "\nconst platform::DispatchMember<" << interface.name << "> k" << interface.name << "Dispatch["
        << interface.members.size() << "] = {\n";
    for (const Member& member : interface.members) {
      out << "    {" << member.dispid << ", " << InvokeKind(member) << ", \"" << member.name << "\",\n"
          << Invoker(library, interface, member) << "},\n";
    }
    out << "};\n";
  }
  return out.str();
}

std::string Mocks(const Library& library) {
  std::ostringstream out;
  out << "// Generated from interfaces/ZAVServeLib.xml by generate_type_library; do not edit.\n"
         "// gMock implementations of every interface, for tests.\n"
         "#ifndef INTERFACES_ZAV_SERVE_LIB_MOCKS_H_\n#define INTERFACES_ZAV_SERVE_LIB_MOCKS_H_\n\n"
         "#include <gmock/gmock.h>\n\n#include \"interfaces/zav_serve_lib.h\"\n";
  for (const Interface& interface : library.interfaces) {
    out << "\nclass Mock" << interface.name << " : public " << interface.name << " {\n public:\n";
    for (const Member& member : interface.members) {
      out << "  MOCK_METHOD(HRESULT, " << member.name << ", (" << Signature(library, member)
          << "), (override));\n";
    }
    out << "};\n";
  }
  out << "\n#endif  // INTERFACES_ZAV_SERVE_LIB_MOCKS_H_\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s LIBRARY.xml OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  Library library;
  if (ReadLibrary(argv[1], &library)) CheckLibrary(library);
  xmlCleanupParser();
  for (const std::string& error : g_errors) std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
  if (!g_errors.empty()) return 1;
  std::string folder = argv[2];
  bool written =
      platform::ReplaceFileAtomically(folder + "/zav_serve_lib.h", Header(library)) &&
      platform::ReplaceFileAtomically(folder + "/zav_serve_lib_dispatch.cpp", DispatchSource(library)) &&
      platform::ReplaceFileAtomically(folder + "/zav_serve_lib_mocks.h", Mocks(library));
  if (!written) {
    std::fprintf(stderr, "cannot write into %s\n", argv[2]);
    return 1;
  }
  return 0;
}
