// A MIDI backend without a sequencer: a fixed set of ports, a record of every message sent
// (the port it went to, its bytes, its due time) and a way to play input as a port would.
#pragma once

#include "platform/midi/MidiBackend.h"

#include <mutex>
#include <string>
#include <vector>

namespace TQ::Testing {

class FakeMidiBackend final : public Midi::Backend {
public:
    struct Sent {
        std::string port;
        std::vector<std::uint8_t> bytes;
        Midi::Clock::time_point due;
    };
    /// What the test sees after the table owning the backend is gone.
    struct Record {
        std::mutex mutex;
        std::vector<Sent> sent;
        std::vector<std::string> opened;
        std::vector<std::string> closed;
        std::vector<std::string> inputsOpened;
        Midi::InputHandler input;  // set while input runs
        std::vector<Sent> take() {
            std::lock_guard lock(mutex);
            return std::exchange(sent, {});
        }
        /// Plays bytes as an input port would, on the caller's thread.
        void play(std::vector<std::uint8_t> bytes) {
            Midi::InputHandler handler;
            {
                std::lock_guard lock(mutex);
                handler = input;
            }
            if (handler) handler(bytes.data(), bytes.size());
        }
    };

    FakeMidiBackend(std::shared_ptr<Record> record, std::vector<std::string> outputs, std::vector<std::string> inputs,
                    std::vector<std::string> failing = {})
        : record_(std::move(record)), failing_(std::move(failing)) {
        for (std::size_t i = 0; i < outputs.size(); ++i) outputs_.push_back({outputs[i], 20, static_cast<int>(i)});
        for (std::size_t i = 0; i < inputs.size(); ++i) inputs_.push_back({inputs[i], 30, static_cast<int>(i)});
    }
    ~FakeMidiBackend() override { stopInput(); }

    std::vector<Midi::Port> outputs() override { return outputs_; }
    std::vector<Midi::Port> inputs() override { return inputs_; }
    int openOutput(const Midi::Port& port) override {
        for (const std::string& name : failing_)
            if (name == port.name) return -1;
        std::lock_guard lock(record_->mutex);
        record_->opened.push_back(port.name);
        return port.port;
    }
    bool closeOutput(int handle) override {
        std::lock_guard lock(record_->mutex);
        record_->closed.push_back(outputs_.at(static_cast<std::size_t>(handle)).name);
        return true;
    }
    bool openInput(const Midi::Port& port) override {
        std::lock_guard lock(record_->mutex);
        record_->inputsOpened.push_back(port.name);
        return true;
    }
    bool closeInput(const Midi::Port&) override { return true; }
    bool send(int handle, const std::uint8_t* bytes, std::size_t length, Midi::Clock::time_point due) override {
        if (handle < 0 || handle >= static_cast<int>(outputs_.size())) return false;
        std::lock_guard lock(record_->mutex);
        record_->sent.push_back({outputs_[static_cast<std::size_t>(handle)].name, {bytes, bytes + length}, due});
        return true;
    }
    void startInput(Midi::InputHandler handler) override {
        std::lock_guard lock(record_->mutex);
        record_->input = std::move(handler);
    }
    void stopInput() override {
        std::lock_guard lock(record_->mutex);
        record_->input = nullptr;
    }

private:
    std::shared_ptr<Record> record_;
    std::vector<std::string> failing_;
    std::vector<Midi::Port> outputs_;
    std::vector<Midi::Port> inputs_;
};

}  // namespace TQ::Testing
