// Keeps the schema libraries non-empty while the schema is being filled in, so that every
// target can link them from the first day.
namespace kx::data::detail {
int ProtoAnchor() { return 0; }
}  // namespace kx::data::detail
