// Compiled only to make the precompiled header set of its target; see zel_make_pch.
namespace zel::pch {
int Anchor() { return 0; }
} // namespace zel::pch
