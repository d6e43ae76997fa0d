// Build tool: turns the type library's introspection XML into the C++
// interfaces, their gMock implementations and the bus adapter's method tables.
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
  std::string kind;  // "method", "propget", "propput" or "signal"
  bool waits = false;  // runs without holding a call thread
  std::vector<Param> params;
};

struct Interface {
  std::string name;
  std::string iid;
  bool dual = true;
  bool failure_answers_empty = false;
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
  std::string source;  // the event interface, if any
};

struct Library {
  std::string name;
  std::string bus_name;  // the interfaces and annotations are named below it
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
  std::string local;      // the type an in-value is held in
  std::string bus_type;
  bool out = false;
};

std::vector<std::string> g_errors;
std::string g_bus_prefix;  // the library's bus name and a "."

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

// The value of the child annotation named g_bus_prefix + name.
std::string Annotation(xmlNode* node, const std::string& name) {
  for (xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (IsElement(child, "annotation", false) && Attribute(child, "name") == g_bus_prefix + name) {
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
      {"unsigned char[]", {"ByteArray", "ay"}},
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
  // An in-array is read where it lies (on the bus, in the call's message).
  if (base == "unsigned char[]" && !mapping->out) mapping->base = "std::span<const uint8_t>";
  mapping->parameter = mapping->out                      ? mapping->base + "*"
                       : mapping->base == "std::string" ? "const " + mapping->base + "&"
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
  member.kind = IsElement(node, "signal", false)                    ? "signal"
                : attributes.find("propget") != std::string::npos ? "propget"
                : attributes.find("propput") != std::string::npos ? "propput"
                                                                  : "method";
  member.waits = Annotation(node, "WaitsWithoutCallThread") == "true";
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
      library->bus_name = Attribute(node, "bus");
      g_bus_prefix = library->bus_name + ".";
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
          {Attribute(node, "name"), Attribute(node, "uuid"), Attribute(node, "default"), Attribute(node, "source")});
    } else if (IsElement(node, "interface", false)) {
      Interface interface;
      interface.name = Attribute(node, "name");
      if (library->bus_name.empty() || interface.name.rfind(g_bus_prefix, 0) != 0) {
        Fail(interface.name, "outside the library's bus name");
      }
      interface.name.erase(0, g_bus_prefix.size());
      interface.iid = Annotation(node, "IID");
      interface.dual = Annotation(node, "Dual") == "true";
      interface.failure_answers_empty = Annotation(node, "FailureAnswersEmpty") == "true";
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
  if (library.name.empty() || library.libid.empty() || library.bus_name.empty()) {
    Fail("library", "name, uuid or bus name missing");
  }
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

std::string Signature(const Library& library, const Member& member, bool with_names = true) {
  std::string text;
  for (const Param& param : member.params) {
    TypeMapping mapping;
    MapType(library, param.com_type, &mapping);
    if (!text.empty()) text += ", ";
    text += mapping.parameter + (with_names ? " " + param.name : "");
  }
  return text;
}

std::string Header(const Library& library) {
  std::ostringstream out;
  out << "// Generated from interfaces/ZAVServeLib.xml by generate_type_library; do not edit.\n"
         "// The type library: enumerations, identifiers and the abstract interfaces.\n"
         "#ifndef INTERFACES_ZAV_SERVE_LIB_H_\n#define INTERFACES_ZAV_SERVE_LIB_H_\n\n"
         "#include <cstdint>\n#include <span>\n#include <string>\n#include <vector>\n\n"
         "#include \"platform/object_model/automation_types.h\"\n"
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
          << member.dispid << (member.kind == "method" || member.kind == "signal" ? "" : ", " + member.kind) << "\n";
    }
    out << "};\n";
  }
  out << "\n#endif  // INTERFACES_ZAV_SERVE_LIB_H_\n";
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


// The adapter's side: how each member travels on the bus. Every out-value but
// an object is preceded by its "written" flag.
struct BusArgument {
  std::string name;
  std::string type;
};

void BusArguments(const Library& library, const Member& member, std::vector<BusArgument>* in,
                  std::vector<BusArgument>* out) {
  for (const Param& param : member.params) {
    TypeMapping mapping;
    MapType(library, param.com_type, &mapping);
    if (!mapping.out) {
      in->push_back({param.name, param.bus_type});
      continue;
    }
    if (mapping.category != TypeMapping::kObject) out->push_back({param.name + "_written", "b"});
    out->push_back({param.name, param.bus_type});
  }
}

const CoClass* ServingClass(const Library& library, const std::string& interface) {
  for (const CoClass& coclass : library.coclasses) {
    if (coclass.default_interface == interface) return &coclass;
  }
  return nullptr;
}

int ClassIndex(const Library& library, const std::string& interface) {
  for (size_t i = 0; i < library.coclasses.size(); ++i) {
    if (library.coclasses[i].default_interface == interface) return static_cast<int>(i);
  }
  return -1;
}

bool IsEventSource(const Library& library, const std::string& interface) {
  for (const Interface& candidate : library.interfaces) {
    if (candidate.name == interface) {
      for (const Member& member : candidate.members) {
        if (member.kind != "signal") return false;
      }
      return !candidate.members.empty();
    }
  }
  return false;
}

// The introspection of every interface exactly as it travels, for the
// interfaces folder of the bus.
std::string BusIntrospection(const Library& library, const Interface& interface) {
  std::ostringstream out;
  out << "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
      << "<node>\n <interface name=\"" << g_bus_prefix << interface.name << "\">\n";
  for (const Member& member : interface.members) {
    const char* element = member.kind == "signal" ? "signal" : "method";
    std::vector<BusArgument> in, outs;
    BusArguments(library, member, &in, &outs);
    out << "  <" << element << " name=\"" << member.name << "\">\n";
    for (const BusArgument& argument : in) {
      out << "   <arg name=\"" << argument.name << "\" type=\"" << argument.type << "\" direction=\"in\"/>\n";
    }
    for (const BusArgument& argument : outs) {
      out << "   <arg name=\"" << argument.name << "\" type=\"" << argument.type << "\" direction=\"out\"/>\n";
    }
    out << "  </" << element << ">\n";
  }
  out << " </interface>\n</node>\n";
  return out.str();
}

std::string BusNames(const std::vector<BusArgument>& arguments) {
  std::string names;
  for (const BusArgument& argument : arguments) names += "\"" + argument.name + "\\0\" ";
  return names.empty() ? "\"\"" : names.substr(0, names.size() - 1);
}

std::string BusSignature(const std::vector<BusArgument>& arguments) {
  std::string signature;
  for (const BusArgument& argument : arguments) signature += argument.type;
  return signature;
}

std::set<std::string> InObjectInterfaces(const Library& library) {
  std::set<std::string> names;
  for (const Interface& interface : library.interfaces) {
    for (const Member& member : interface.members) {
      for (const Param& param : member.params) {
        TypeMapping mapping;
        MapType(library, param.com_type, &mapping);
        if (mapping.category == TypeMapping::kObject && !mapping.out) names.insert(mapping.base);
      }
    }
  }
  return names;
}

std::string BusHeader(const Library& library) {
  std::ostringstream out;
  out << "// Generated from interfaces/ZAVServeLib.xml by generate_type_library; do not edit.\n"
         "// The bus adapter's view of the type library: the classes with their method\n"
         "// tables, and the introspection of every interface as it travels.\n"
         "#ifndef INTERFACES_ZAV_SERVE_LIB_BUS_H_\n#define INTERFACES_ZAV_SERVE_LIB_BUS_H_\n\n"
         "#include \"platform/dbus/bus_class.h\"\n\n"
      << "// The name the library's interfaces are named below.\n"
      << "inline constexpr char kTypeLibraryBusName[] = \"" << library.bus_name << "\";\n\n"
      << "extern const platform::bus::BusClass kBusClasses[" << library.coclasses.size() << "];\n\n"
      << "struct BusInterfaceDescription {\n  const char* name;\n  const char* introspection;\n};\n"
      << "extern const BusInterfaceDescription kBusInterfaces[" << library.interfaces.size() << "];\n\n"
      << "#endif  // INTERFACES_ZAV_SERVE_LIB_BUS_H_\n";
  return out.str();
}

void BusForeign(const Library& library, const Interface& interface, std::ostream& out) {
  out << "\n// An object of another kind, in place of a path that names no " << interface.name << ".\n"
      << "class Foreign" << interface.name << " final : public " << interface.name << " {\n public:\n";
  for (const Member& member : interface.members) {
    out << "  HRESULT " << member.name << "(" << Signature(library, member, false) << ") override { return E_FAIL; }\n";
  }
  out << "};\n";
}

void BusMember(const Library& library, const Interface& interface, const Member& member, std::ostream& out) {
  std::string id = interface.name + "_" + member.name;
  std::string fields, call, append, read;
  bool hands_out_objects = false;
  for (size_t i = 0; i < member.params.size(); ++i) {
    TypeMapping mapping;
    MapType(library, member.params[i].com_type, &mapping);
    std::string var = "a" + std::to_string(i);
    if (mapping.category == TypeMapping::kObject && mapping.out) {
      int index = ClassIndex(library, mapping.base);
      fields += "  platform::ComPtr<" + mapping.base + "> " + var + ";\n";
      call += ", &" + var;
      append += "  if (r >= 0) r = out.AppendObject(" + var + ", &kBusClasses[" + std::to_string(index) + "]);\n";
      hands_out_objects = true;
    } else if (mapping.category == TypeMapping::kObject) {
      fields += "  platform::bus::InObject<" + mapping.base + ", Foreign" + mapping.base + "> " + var + ";\n";
      call += ", " + var + ".get()";
      read += "  in.Read(&call->" + var + ");\n";
    } else if (mapping.out) {
      fields += "  platform::bus::Out<" + mapping.base + "> " + var + ";\n";
      call += ", " + var + ".get()";
      append += "  if (r >= 0) r = out.Append(" + var + ");\n";
    } else {
      fields += "  " + mapping.local + " " + var + "{};\n";
      call += ", " + var;
      read += "  in.Read(&call->" + var + ");\n";
    }
  }
  out << "\nstruct Call_" << id << " final : platform::bus::PendingCall {\n"
      << "  platform::ComPtr<" << interface.name << "> target;\n"
      << fields << "  HRESULT Run() override { return target->" << member.name << "("
      << (call.empty() ? "" : call.substr(2)) << "); }\n"
      << "  int AppendOut([[maybe_unused]] platform::bus::OutWriter& out) override {\n    int r = 0;\n";
  std::istringstream lines(append);
  for (std::string line; std::getline(lines, line);) out << "  " << line << "\n";
  out << "    return r;\n  }\n"
      << (hands_out_objects ? "  bool HandsOutObjects() const override { return true; }\n" : "") << "};\n\n"
      << "int Handle_" << id << "(sd_bus_message* message, void* target, sd_bus_error* error) try {\n"
      << "  auto call = std::make_unique<Call_" << id << ">();\n"
      << "  platform::bus::InReader in(message, target);\n"
      << "  in.Target(&call->target);\n" << read
      << "  return platform::bus::Submit(in, std::move(call), platform::bus::CallMode::"
      << (member.waits ? "kOwnThread" : "kPool") << ", platform::bus::FailureReply::"
      << (interface.failure_answers_empty ? "kEmptyAnswer" : "kError") << ", error);\n"
      << "} catch (const std::bad_alloc&) {\n  return -ENOMEM;\n}\n";
}

void BusVtable(const Library& library, const Interface& interface, std::ostream& out) {
  out << "\nconst sd_bus_vtable k" << interface.name << "Vtable[] = {\n    SD_BUS_VTABLE_START(0),\n";
  for (const Member& member : interface.members) {
    std::vector<BusArgument> in, outs;
    BusArguments(library, member, &in, &outs);
    if (member.kind == "signal") {
      out << "    SD_BUS_SIGNAL_WITH_NAMES(\"" << member.name << "\", \"" << BusSignature(outs) << "\", "
          << BusNames(outs) << ", 0),\n";
      continue;
    }
    out << "    SD_BUS_METHOD_WITH_NAMES(\"" << member.name << "\", \"" << BusSignature(in) << "\", "
        << BusNames(in) << ", \"" << BusSignature(outs) << "\", " << BusNames(outs) << ", &Handle_"
        << interface.name << "_" << member.name << ", SD_BUS_VTABLE_UNPRIVILEGED),\n";
  }
  out << "    SD_BUS_VTABLE_END,\n};\n";
}

std::string BusSource(const Library& library) {
  std::ostringstream out;
  out << "// Generated from interfaces/ZAVServeLib.xml by generate_type_library; do not edit.\n"
         "// The bus adapter's method tables: each member's values read, the object\n"
         "// called, the out-values written back.\n"
         "#include <cerrno>\n#include <memory>\n#include <new>\n#include <utility>\n\n"
         "#include \"interfaces/zav_serve_lib.h\"\n#include \"interfaces/zav_serve_lib_bus.h\"\n"
         "#include \"platform/dbus/bus_call.h\"\n\nnamespace {\n";
  for (const std::string& name : InObjectInterfaces(library)) {
    for (const Interface& interface : library.interfaces) {
      if (interface.name == name) BusForeign(library, interface, out);
    }
  }
  for (const Interface& interface : library.interfaces) {
    if (ServingClass(library, interface.name) == nullptr) continue;
    for (const Member& member : interface.members) BusMember(library, interface, member, out);
  }
  for (const Interface& interface : library.interfaces) {
    if (ServingClass(library, interface.name) != nullptr || IsEventSource(library, interface.name)) {
      BusVtable(library, interface, out);
    }
  }
  out << "\ntemplate <class I>\nbool Implements(platform::ComObject* object) {\n"
         "  return platform::ObjectCast<I>(object) != nullptr;\n}\n\n}  // namespace\n\n";
  out << "const platform::bus::BusClass kBusClasses[" << library.coclasses.size() << "] = {\n";
  for (const CoClass& coclass : library.coclasses) {
    std::string events = "{nullptr, nullptr}";
    if (!coclass.source.empty()) {
      events = "{\"" + g_bus_prefix + coclass.source + "\", k" + coclass.source + "Vtable}";
    }
    out << "    {\"" << coclass.name << "\", CLSID_" << coclass.name << ", {\"" << g_bus_prefix
        << coclass.default_interface << "\", k" << coclass.default_interface << "Vtable}, " << events
        << ", &Implements<" << coclass.default_interface << ">},\n";
  }
  out << "};\n\nconst BusInterfaceDescription kBusInterfaces[" << library.interfaces.size() << "] = {\n";
  for (const Interface& interface : library.interfaces) {
    out << "    {\"" << g_bus_prefix << interface.name << "\", R\"zav(" << BusIntrospection(library, interface)
        << ")zav\"},\n";
  }
  out << "};\n";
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
  const std::pair<const char*, std::string> outputs[] = {
      {"/zav_serve_lib.h", Header(library)},
      {"/zav_serve_lib_mocks.h", Mocks(library)},
      {"/zav_serve_lib_bus.h", BusHeader(library)},
      {"/zav_serve_lib_bus.cpp", BusSource(library)},
  };
  for (const auto& [name, text] : outputs) {
    platform::Status written = platform::ReplaceFileAtomically(folder + name, text);
    if (!written.ok()) {
      std::fprintf(stderr, "%s\n", written.ToString().c_str());
      return 1;
    }
  }
  return 0;
}
