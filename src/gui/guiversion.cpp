// The widgets library; windows are added beside this file.
namespace norvik_gui { const char* version() { return NORVIK_VERSION_STRING; } }
