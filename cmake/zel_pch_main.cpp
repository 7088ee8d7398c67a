// Compiled only to make the precompiled header set for executables; see zel_make_pch.
int main() { return 0; }
