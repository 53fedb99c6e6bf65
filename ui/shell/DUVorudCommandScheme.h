// The keyboard scheme: the root of the command tree, with the built-in commands, their default
// shortcuts and the shortcuts the user stored, read from and written to the scheme documents
// of the system's XML dialect (a scheme file, or the `scheme` element of the preferences file).
//
// There is one scheme in the process, `Default()`. It is empty until the editor fills it with
// loadDefaults(). User-interface thread only; after each change of shortcuts it publishes the
// keys of the commands that song code may not reach to the cell code gate, which reads them on
// other threads.
#pragma once

#include "ui/shell/DUVorudCommand.h"

#include <cstdio>
#include <string>

namespace TQ {

struct FileBuffer;
struct XmlElement;

class DUVorudCommandScheme : public DUVorudCommand {
public:
    /// Longest scheme name kept; a longer `name` attribute is cut.
    static constexpr std::size_t kMaxNameLength = 255;

    /// An empty root named "Default".
    DUVorudCommandScheme();

    /// The process scheme, which is the root of the command tree.
    static DUVorudCommandScheme& Default();

    /// Rebuilds the tree from the command tables and gives every command its default shortcuts
    /// (the root's own shortcuts and the name stay).
    void loadDefaults();
    /// Reads a scheme document: `element` is the `scheme` element just read from `reader`, which
    /// stands after it. Replaces all shortcuts by the stored ones, then gives each command that
    /// has none the first of its defaults that collides with nothing. 1 when the scheme's end
    /// tag was reached, else 0 (the shortcuts are replaced either way).
    int readXml(FileBuffer& reader, const XmlElement& element);
    /// Writes the scheme document: the `scheme` element with its name and one `key` element per
    /// shortcut below the root.
    virtual void writeXml(std::FILE* file) const;
    /// Reads a scheme file; 1 when a scheme was read completely, else 0. An unreadable file or
    /// one without a scheme changes nothing.
    int loadFile(const char* filePath);
    /// As loadFile, from a document held in memory.
    int loadDocument(FileBuffer& document);

    /// Publishes the refused keys to the cell code gate unless a batch of changes is open.
    static void shortcutsChanged();
    /// Holds back publishing until the outermost batch ends, then publishes once.
    class ChangeBatch {
    public:
        ChangeBatch();
        ~ChangeBatch();
        ChangeBatch(const ChangeBatch&) = delete;
        ChangeBatch& operator=(const ChangeBatch&) = delete;
    };

    std::string name = "Default";
};

}  // namespace TQ
