// CAsName and CArgInfo records.
#include "pysource/treelens/nodes/records.h"

#include "fieldpickle.h"
#include "pysource/treelens/host/host.h"
#include "pysource/treelens/nodes/node.h"
#include "typedesc.h"

namespace treelens {

namespace {

// Static storage for the two record types. initNodeRecordTypes fills them through defineType, and
// asNameType and argInfoType hand out references to them.
PyTypeObject AsNameType;
PyTypeObject ArgInfoType;

using AsNameFields = tl::OwnedFields<&AsNameObject::ModuleName, &AsNameObject::AsName>;
using ArgInfoFields =
    tl::OwnedFields<&ArgInfoObject::Name, &ArgInfoObject::Value, &ArgInfoObject::Prefix, &ArgInfoObject::TypeExpr>;

/// __init__ takes no arguments and empties every field.
template <typename Fields> int recordInit(PyObject *Self, PyObject *Args, PyObject *Kwds, const char *Format) {
  // The keyword list is empty, so the parser rejects any keyword argument. The format string
  // starting with ':' also admits no positional argument and names the class in the error.
  static const char *Keywords[] = {nullptr};
  if (!PyArg_ParseTupleAndKeywords(Args, Kwds, Format, const_cast<char **>(Keywords)))
    return -1;
  // Clearing here, not only at allocation, means a second __init__ call on a filled record drops
  // its old values; the result is clear's own status.
  return Fields::clear(Self);
}

int asname_init(PyObject *Self, PyObject *Args, PyObject *Kwds) {
  return recordInit<AsNameFields>(Self, Args, Kwds, ":CAsName");
}

int arginfo_init(PyObject *Self, PyObject *Args, PyObject *Kwds) {
  return recordInit<ArgInfoFields>(Self, Args, Kwds, ":CArgInfo");
}

/// The field of an ArgInfoObject a getset row stands for, and its type.
struct ArgField {
  // Byte offset of the PyObject * member within ArgInfoObject, added to the object's address by
  // argSlot.
  Py_ssize_t Offset;
  bool Bytes; ///< a byte string field; otherwise a CNode field
};

// One constant row per field, passed as the getset closure. The const_cast in the table is only
// for the PyGetSetDef signature; the getter and setter only read it.
const ArgField NameField{offsetof(ArgInfoObject, Name), false};
const ArgField ValueField{offsetof(ArgInfoObject, Value), false};
const ArgField PrefixField{offsetof(ArgInfoObject, Prefix), true};
const ArgField TypeExprField{offsetof(ArgInfoObject, TypeExpr), false};

PyObject **argSlot(PyObject *Self, void *Closure) {
  return reinterpret_cast<PyObject **>(reinterpret_cast<char *>(Self) +
                                       static_cast<const ArgField *>(Closure)->Offset);
}

PyObject *arginfo_get(PyObject *Self, void *Closure) {
  PyObject *V = *argSlot(Self, Closure);
  // An empty (NULL) slot reads as None, and the getter always returns a new reference.
  V = V ? V : Py_None;
  Py_INCREF(V);
  return V;
}

int arginfo_set(PyObject *Self, PyObject *Value, void *Closure) {
  // Deleting the attribute is treated like assigning None, which empties the slot.
  if (!Value)
    Value = Py_None;
  if (Value != Py_None) {
    bool Bytes = static_cast<const ArgField *>(Closure)->Bytes;
    // A byte field accepts any PyString instance, subclasses included; a node field accepts any
    // CNode, including Python subclasses.
    bool Ok = Bytes ? PyString_Check(Value) : isNode(Value);
    if (!Ok && Bytes) {
      PyErr_Format(PyExc_TypeError, "Expected %.16s, got %.200s", "bytes", Py_TYPE(Value)->tp_name);
      return -1;
    }
    if (!Ok) {
      PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(Value)->tp_name,
                   cnodeType().tp_name);
      return -1;
    }
  }
  PyObject **Slot = argSlot(Self, Closure);
  // None is stored as NULL, keeping the rule that an empty field reads as None.
  PyObject *New = Value == Py_None ? nullptr : Value;
  Py_XINCREF(New);
  // The new value is referenced before Py_XSETREF swaps it in, and the old value is released only
  // after the slot already holds the new one.
  Py_XSETREF(*Slot, New);
  return 0;
}

PyGetSetDef ArgInfoGetSets[] = {
    {const_cast<char *>("name"), arginfo_get, arginfo_set,
     const_cast<char *>("name node of the parameter or keyword argument"), const_cast<ArgField *>(&NameField)},
    {const_cast<char *>("value"), arginfo_get, arginfo_set,
     const_cast<char *>("default value or argument value"), const_cast<ArgField *>(&ValueField)},
    {const_cast<char *>("prefix"), arginfo_get, arginfo_set,
     const_cast<char *>("'*' or '**' for star parameters and arguments"), const_cast<ArgField *>(&PrefixField)},
    {const_cast<char *>("type_expr"), arginfo_get, arginfo_set,
     const_cast<char *>("annotation of a parameter"), const_cast<ArgField *>(&TypeExprField)},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

} // namespace

PyTypeObject &asNameType() { return AsNameType; }
PyTypeObject &argInfoType() { return ArgInfoType; }

int initNodeRecordTypes(PyObject *Module) {
  // guard turns any thrown error into the -1 result, leaving the Python exception set.
  return tl::guard<int>(-1, [&] {
    using F = tl::FieldKind;
    tl::TypeDesc D("pysource.treelens.CAsName", sizeof(AsNameObject), "Plain data class for imported names");
    // Both owned fields are traversed and cleared for the cycle collector.
    D.gc<AsNameFields::clear>(AsNameFields::traverse).make(asname_init);
    tl::requireStatus(tl::defineType(Module, AsNameType, D));
    // Pickling saves the two fields by name, each expected to be bytes, and restores them through
    // the host's field unpickler.
    tl::registerPickle(AsNameType,
                       {{"module_name", F::Object, offsetof(AsNameObject, ModuleName), &PyString_Type},
                        {"as_name", F::Object, offsetof(AsNameObject, AsName), &PyString_Type}},
                       host::Host.UnpickleFields);

    tl::TypeDesc A("pysource.treelens.CArgInfo", sizeof(ArgInfoObject),
                   "Plain data class for one argument of a definition or a call");
    // Only CArgInfo gets attribute descriptors; its pickle fields expect CNode for the node fields
    // and bytes for prefix.
    A.attrs(nullptr, ArgInfoGetSets).gc<ArgInfoFields::clear>(ArgInfoFields::traverse).make(arginfo_init);
    tl::requireStatus(tl::defineType(Module, ArgInfoType, A));
    tl::registerPickle(ArgInfoType,
                       {{"name", F::Object, offsetof(ArgInfoObject, Name), &cnodeType()},
                        {"value", F::Object, offsetof(ArgInfoObject, Value), &cnodeType()},
                        {"prefix", F::Object, offsetof(ArgInfoObject, Prefix), &PyString_Type},
                        {"type_expr", F::Object, offsetof(ArgInfoObject, TypeExpr), &cnodeType()}},
                       host::Host.UnpickleFields);

    return 0;
  });
}

} // namespace treelens
