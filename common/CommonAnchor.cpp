namespace common::detail {
int CommonAnchor() { return 0; }
}  // namespace common::detail
