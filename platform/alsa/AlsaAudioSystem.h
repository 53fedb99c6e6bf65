// The ALSA body of the cards-and-endpoints interface: adapters are sound cards, endpoints their
// PCM devices ("hw:CARD=<id>,DEV=<n>"), played as interleaved float through the plug layer with
// neither rate nor channel conversion, paced by poll on the PCM's descriptors plus an eventfd.
#pragma once

#include "platform/alsa/AudioEndpoint.h"

#include <functional>
#include <string>

namespace TQ::System::Audio {

class AlsaAudioSystem : public AudioSystem {
public:
    /// Scans the machine's cards.
    AlsaAudioSystem() = default;
    /// Scans with a given table instead (tests group PCMs of any kind under a made-up card).
    explicit AlsaAudioSystem(std::function<std::vector<EndpointInfo>()> table) : table_(std::move(table)) {}

    std::vector<EndpointInfo> scan() override;
    std::string defaultEndpointId(Direction direction) override;
    std::unique_ptr<Endpoint> makeEndpoint(const EndpointInfo& info) override;

private:
    std::function<std::vector<EndpointInfo>()> table_;
};

/// The cards' PCM devices in card order, each card's devices in order, playback before capture.
std::vector<EndpointInfo> scanAlsaCards();

/// The PCM name a stream is opened with: a card's device through the plug layer ("plughw:..."),
/// any other name as it is.
std::string streamPcmName(const std::string& id);

/// "ALSA error: " + the library's text for an error code.
std::string alsaErrorText(int error);

/// Where failed ALSA calls are reported (the host points it at its log); nothing by default.
void setAlsaErrorLog(std::function<void(const std::string&)> log);

}  // namespace TQ::System::Audio
