// Found first on the include path of the libraries that know no screen (core, data,
// catalogue): any Qt Gui, Widgets or Print Support header includes this one, so using one
// there stops the build here.
#error "The core, the data layer and the catalogue use no Gui or widget header (DEVELOPERS.md, Layers)."
