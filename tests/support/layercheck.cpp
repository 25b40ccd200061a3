// Linked with every object of the core, the data layer and the catalogue, and with nothing but
// what they link (tests/CMakeLists.txt): it builds only while none of them uses Qt Gui or Qt
// Widgets.
int main() {
    return 0;
}
