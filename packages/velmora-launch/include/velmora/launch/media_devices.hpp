#pragma once
// The cameras and microphones the engine can use.
#include <string>
#include <vector>


namespace velmora::launch::media_devices {

enum class MediaKind { Camera, Microphone };

struct MediaDevice {
    std::string id;  // the id a set_media_device command names
    std::string name;
    bool operator==(const MediaDevice&) const = default;
};

struct MediaDevices {
    std::vector<MediaDevice> cameras;
    std::vector<MediaDevice> microphones;
    bool operator==(const MediaDevices&) const = default;
};

}  // namespace velmora::launch::media_devices
