#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "EngineParameters.h"
#include "TransformerEngine.h"

#include <atomic>

// The plug-in's audio processor: buses, the four parameters, the eight factory
// programs, saved state, latency and bypass, the peak meters, and the engine
// that processes every block.
class KOVHULMAudioProcessor : public juce::AudioProcessor
{
public:
    static constexpr int latencySamples = 128;
    static constexpr double tailSeconds = 2.0;
    static constexpr float silentLevelDb = -120.0f;

    KOVHULMAudioProcessor();
    ~KOVHULMAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    using AudioProcessor::processBlock;
    using AudioProcessor::processBlockBypassed;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    bool supportsDoublePrecisionProcessing() const override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    void reset() override;
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // What the editor reads. The levels and the indicator are written once per
    // block by the audio thread; the program index only on the message thread.
    juce::AudioProcessorValueTreeState apvts;
    std::atomic<float> inputLevelDb { silentLevelDb };
    std::atomic<float> outputLevelDb { silentLevelDb };
    std::atomic<bool> bypassedIndicator { false };

private:
    TransformerEngine engine;

    std::atomic<float>* driveValue = nullptr;
    std::atomic<float>* coreValue = nullptr;
    std::atomic<float>* mixValue = nullptr;
    std::atomic<float>* bypassValue = nullptr;

public:
    std::atomic<int> currentProgram { 0 };

private:
    double meterDecay = 0.99996;
    double inputPeak = 0.0;
    double outputPeak = 0.0;

    EngineParameters readEngineParameters (bool forceBypass) const;

    template <typename SampleType>
    void processBlockInternal (juce::AudioBuffer<SampleType>& buffer, bool forceBypass);

    friend struct KOVHULMAudioProcessorTestAccess; // white-box tests only

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KOVHULMAudioProcessor)
};
