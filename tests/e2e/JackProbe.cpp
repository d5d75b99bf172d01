// A JACK client pair for the end-to-end test: one client plays a known stereo
// signal into the application's inputs, the other records the application's
// outputs, both on the same frame clock.
//
// The recorder also records the player's left output over a direct connection,
// which shows the server's own delay between two clients; the application's
// delay is whatever the recording shows beyond that.
//
// Usage: kovhulm_e2e_jack_probe SIGNAL.f32 RECORDING.f32 TARGET-CLIENT [TIMEOUT-SECONDS]
//   SIGNAL.f32     interleaved stereo 32-bit float frames to play
//   RECORDING.f32  written: interleaved frames of three channels (target out 1,
//                  target out 2, player left over the direct connection), as
//                  many frames as the signal has, starting with the frame on
//                  which the signal starts
//   TARGET-CLIENT  JACK client name of the application ("KOV-HULM"), whose
//                  ports in_1, in_2, out_1, out_2 are rewired to the probe
// Prints "rate=R period=P" on success. Exit status: 0 done, 1 usage or set-up
// error, 2 timed out, 3 frames missing from the recording (skipped cycles).

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int numChannels = 2;
constexpr int numRecordedChannels = 3;
constexpr jack_nframes_t startMarginPeriods = 8;

struct Probe
{
    jack_client_t* player = nullptr;
    jack_client_t* recorder = nullptr;
    jack_port_t* playPorts[numChannels] {};
    jack_port_t* recordPorts[numRecordedChannels] {};

    std::vector<float> signal;     // interleaved stereo
    std::vector<float> recording;  // interleaved, three channels
    size_t numFrames = 0;

    std::atomic<bool> armed { false };
    std::atomic<jack_nframes_t> startFrame { 0 };
    std::atomic<size_t> framesRecorded { 0 };
};

// Position of a frame relative to the start frame, on JACK's wrapping clock.
long long offsetFrom (jack_nframes_t frame, jack_nframes_t start)
{
    return (long long) (int32_t) (frame - start);
}

int playCallback (jack_nframes_t numSamples, void* arg)
{
    auto& probe = *static_cast<Probe*> (arg);
    float* out[numChannels];

    for (int c = 0; c < numChannels; ++c)
        out[c] = static_cast<float*> (jack_port_get_buffer (probe.playPorts[c], numSamples));

    const bool armed = probe.armed.load();
    const jack_nframes_t cycleStart = jack_last_frame_time (probe.player);
    const jack_nframes_t start = probe.startFrame.load();

    for (jack_nframes_t i = 0; i < numSamples; ++i)
    {
        const long long index = armed ? offsetFrom (cycleStart + i, start) : -1;
        const bool inside = index >= 0 && (size_t) index < probe.numFrames;

        for (int c = 0; c < numChannels; ++c)
            out[c][i] = inside ? probe.signal[(size_t) index * numChannels + (size_t) c] : 0.0f;
    }

    return 0;
}

int recordCallback (jack_nframes_t numSamples, void* arg)
{
    auto& probe = *static_cast<Probe*> (arg);

    if (! probe.armed.load())
        return 0;

    const float* in[numRecordedChannels];

    for (int c = 0; c < numRecordedChannels; ++c)
        in[c] = static_cast<const float*> (jack_port_get_buffer (probe.recordPorts[c], numSamples));

    const jack_nframes_t cycleStart = jack_last_frame_time (probe.recorder);
    const jack_nframes_t start = probe.startFrame.load();
    size_t recorded = probe.framesRecorded.load();

    for (jack_nframes_t i = 0; i < numSamples; ++i)
    {
        const long long index = offsetFrom (cycleStart + i, start);

        if (index < 0 || (size_t) index >= probe.numFrames)
            continue;

        for (int c = 0; c < numRecordedChannels; ++c)
            probe.recording[(size_t) index * numRecordedChannels + (size_t) c] = in[c][i];

        ++recorded;
    }

    probe.framesRecorded.store (recorded);
    return 0;
}

bool readSignal (const char* path, std::vector<float>& signal)
{
    std::ifstream file (path, std::ios::binary | std::ios::ate);

    if (! file)
        return false;

    const auto bytes = (size_t) file.tellg();

    if (bytes == 0 || bytes % (sizeof (float) * numChannels) != 0)
        return false;

    signal.resize (bytes / sizeof (float));
    file.seekg (0);
    return (bool) file.read (reinterpret_cast<char*> (signal.data()), (std::streamsize) bytes);
}

jack_client_t* openClient (const char* name)
{
    jack_status_t status {};
    auto* client = jack_client_open (name, JackNoStartServer, &status);

    if (client == nullptr)
        std::fprintf (stderr, "probe: cannot open JACK client %s (status 0x%x)\n", name, (unsigned) status);

    return client;
}

// Removes every connection of one of the target's ports, then makes the wanted one.
bool rewire (jack_client_t* client, const std::string& targetPort, const char* source, const char* destination)
{
    auto* port = jack_port_by_name (client, targetPort.c_str());

    if (port == nullptr)
    {
        std::fprintf (stderr, "probe: no port %s\n", targetPort.c_str());
        return false;
    }

    const bool isOutput = (jack_port_flags (port) & JackPortIsOutput) != 0;

    if (const char** connections = jack_port_get_all_connections (client, port))
    {
        for (const char** other = connections; *other != nullptr; ++other)
        {
            if (isOutput)
                jack_disconnect (client, targetPort.c_str(), *other);
            else
                jack_disconnect (client, *other, targetPort.c_str());
        }

        jack_free (connections);
    }

    if (jack_connect (client, source, destination) != 0)
    {
        std::fprintf (stderr, "probe: cannot connect %s to %s\n", source, destination);
        return false;
    }

    return true;
}

void closeClients (Probe& probe)
{
    if (probe.player != nullptr)
        jack_client_close (probe.player);

    if (probe.recorder != nullptr)
        jack_client_close (probe.recorder);

    probe.player = probe.recorder = nullptr;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 4 || argc > 5)
    {
        std::fprintf (stderr, "usage: %s SIGNAL.f32 RECORDING.f32 TARGET-CLIENT [TIMEOUT-SECONDS]\n", argv[0]);
        return 1;
    }

    const std::string target = argv[3];
    const double timeoutSeconds = argc == 5 ? std::atof (argv[4]) : 30.0;
    const auto deadline = std::chrono::steady_clock::now()
                        + std::chrono::milliseconds ((long long) (timeoutSeconds * 1000.0));

    Probe probe;

    if (! readSignal (argv[1], probe.signal))
    {
        std::fprintf (stderr, "probe: cannot read a stereo float signal from %s\n", argv[1]);
        return 1;
    }

    probe.numFrames = probe.signal.size() / numChannels;
    probe.recording.assign (probe.numFrames * numRecordedChannels, 0.0f);

    probe.player = openClient ("kovhulm-e2e-play");
    probe.recorder = openClient ("kovhulm-e2e-rec");

    if (probe.player == nullptr || probe.recorder == nullptr)
    {
        closeClients (probe);
        return 1;
    }

    const char* playNames[numChannels] = { "out_1", "out_2" };
    const char* recordNames[numRecordedChannels] = { "in_1", "in_2", "direct_1" };

    for (int c = 0; c < numChannels; ++c)
        probe.playPorts[c] = jack_port_register (probe.player, playNames[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);

    for (int c = 0; c < numRecordedChannels; ++c)
        probe.recordPorts[c] = jack_port_register (probe.recorder, recordNames[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);

    for (auto* port : probe.playPorts)
        if (port == nullptr) { closeClients (probe); return 1; }

    for (auto* port : probe.recordPorts)
        if (port == nullptr) { closeClients (probe); return 1; }

    jack_set_process_callback (probe.player, playCallback, &probe);
    jack_set_process_callback (probe.recorder, recordCallback, &probe);

    if (jack_activate (probe.player) != 0 || jack_activate (probe.recorder) != 0)
    {
        std::fprintf (stderr, "probe: cannot activate the clients\n");
        closeClients (probe);
        return 1;
    }

    const bool wired = rewire (probe.player, target + ":in_1", "kovhulm-e2e-play:out_1", (target + ":in_1").c_str())
                    && rewire (probe.player, target + ":in_2", "kovhulm-e2e-play:out_2", (target + ":in_2").c_str())
                    && rewire (probe.player, target + ":out_1", (target + ":out_1").c_str(), "kovhulm-e2e-rec:in_1")
                    && rewire (probe.player, target + ":out_2", (target + ":out_2").c_str(), "kovhulm-e2e-rec:in_2")
                    && jack_connect (probe.player, "kovhulm-e2e-play:out_1", "kovhulm-e2e-rec:direct_1") == 0;

    if (! wired)
    {
        closeClients (probe);
        return 1;
    }

    const jack_nframes_t period = jack_get_buffer_size (probe.player);
    const jack_nframes_t rate = jack_get_sample_rate (probe.player);

    // Start a few periods ahead so that both clients see the whole signal.
    probe.startFrame.store (jack_frame_time (probe.player) + startMarginPeriods * period);
    probe.armed.store (true);

    // Done once the frame clock has passed the end of the recording by a few
    // periods: every cycle that was going to run has run by then.
    const jack_nframes_t end = probe.startFrame.load() + (jack_nframes_t) probe.numFrames + startMarginPeriods * period;

    while (offsetFrom (jack_frame_time (probe.player), end) < 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            std::fprintf (stderr, "probe: timed out with %zu of %zu frames recorded\n",
                          probe.framesRecorded.load(), probe.numFrames);
            closeClients (probe);
            return 2;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    closeClients (probe);

    if (probe.framesRecorded.load() != probe.numFrames)
    {
        std::fprintf (stderr, "probe: %zu of %zu frames recorded: the server skipped cycles\n",
                      probe.framesRecorded.load(), probe.numFrames);
        return 3;
    }

    std::ofstream out (argv[2], std::ios::binary);
    out.write (reinterpret_cast<const char*> (probe.recording.data()),
               (std::streamsize) (probe.recording.size() * sizeof (float)));

    if (! out)
    {
        std::fprintf (stderr, "probe: cannot write %s\n", argv[2]);
        return 1;
    }

    std::printf ("rate=%u period=%u\n", (unsigned) rate, (unsigned) period);
    return 0;
}
