// The exported engine functions live beside this file, one file per export family.
namespace zel::detail {
int LibraryAnchor() { return 0; }
}  // namespace zel::detail
