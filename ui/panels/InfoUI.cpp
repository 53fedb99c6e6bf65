#include "ui/panels/InfoUI.h"

#include "engine/core/Global.h"
#include "platform/Dpi.h"
#include "ui/score/Layouts.h"
#include "ui/score/View.h"
#include "ui/toolkit/D2DBitmap.h"

namespace TQ {

DUVorudInfoUI::DUVorudInfoUI(DUVorudEditInfo* edited, DUVorudEditor* owner)
    : DUVorudUI({0, 0, 1, 1}, IBitmapPtr(), owner, DUVorudClass::kInformationBar, nullptr),
      editState(edited),
      height(scaleToDpi(30)),
      scoreView(std::make_unique<Score::View>(new Score::Interactive())) {
    const Global* services = Global::instance();
    sizeMode = previousSizeMode = services && services->concert ? 1 : 0;
    auto* picture = new D2DBitmap();
    image = IBitmapPtr(picture);
    picture->loadResource(596);
}

// The score pane first (it waits for its render thread), then the picture.
DUVorudInfoUI::~DUVorudInfoUI() {
    scoreView.reset();
    image = IBitmapPtr();
}

}  // namespace TQ
