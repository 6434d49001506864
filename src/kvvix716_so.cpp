// The shared library is the whole of kvcore linked with the export version script;
// this unit only gives the target a source of its own.
namespace {
[[maybe_unused]] constexpr int kSharedLibraryUnit = 0;
}
