// The translation unit that anchors the shared library; the subsystems are linked in whole.
// The plug-in entry points and the embedding interface join this library as they are built.
