/*
 * Checks that assigning one media description to another carries its fields over, for the audio
 * and video base, raw and encoded types. Each block fills a source, assigns it to a separate
 * object and compares the copy field by field. The EXPECT macros let the test go on after a
 * mismatch, so one run reports every field that differs.
 */
#include "Platform/ComService/AudioDesc.h"

#include <gtest/gtest.h>

#include "Platform/ComService/AudioEncDesc.h"
#include "Platform/ComService/AudioRawDesc.h"
#include "Platform/ComService/VideoDesc.h"
#include "Platform/ComService/VideoEncDesc.h"
#include "Platform/ComService/VideoRawDesc.h"

namespace {

TEST(MediaDescTest, AssignmentCopiesEveryField) {
    Vorn::AudioDesc audio;
    // No field is set or compared here; the line only shows that AudioDesc can be assigned.
    audio = Vorn::AudioDesc();

    Vorn::AudioRawDesc audioRaw;
    audioRaw.sampleRate = 48000;
    audioRaw.channels = 2;
    audioRaw.bitsPerSample = 16;
    // The copy is declared first and assigned on its own line, because initializing it from the
    // source would run the copy constructor instead of the assignment operator.
    Vorn::AudioRawDesc audioRawCopy;
    audioRawCopy = audioRaw;
    EXPECT_EQ(48000u, audioRawCopy.sampleRate);
    EXPECT_EQ(2u, audioRawCopy.channels);
    EXPECT_EQ(16u, audioRawCopy.bitsPerSample);

    Vorn::AudioEncDesc audioEnc;
    // Within a block the values all differ, so an assignment that mixed up two fields, say
    // channels 3 and bitRate 4, would fail.
    audioEnc.codecId = 1;
    audioEnc.sampleRate = 2;
    audioEnc.channels = 3;
    audioEnc.bitRate = 4;
    Vorn::AudioEncDesc audioEncCopy;
    audioEncCopy = audioEnc;
    EXPECT_EQ(1u, audioEncCopy.codecId);
    EXPECT_EQ(2u, audioEncCopy.sampleRate);
    EXPECT_EQ(3u, audioEncCopy.channels);
    EXPECT_EQ(4u, audioEncCopy.bitRate);

    Vorn::VideoDesc video;
    video.width = 1;
    video.height = 2;
    video.frameInterval = 3;
    video.format = 4;
    Vorn::VideoDesc videoCopy;
    videoCopy = video;
    EXPECT_EQ(1u, videoCopy.width);
    EXPECT_EQ(2u, videoCopy.height);
    EXPECT_EQ(3u, videoCopy.frameInterval);
    EXPECT_EQ(4u, videoCopy.format);

    Vorn::VideoRawDesc videoRaw;
    videoRaw.width = 1;
    videoRaw.height = 2;
    videoRaw.frameInterval = 3;
    videoRaw.stride = 4;
    videoRaw.bitsPerPixel = 5;
    Vorn::VideoRawDesc videoRawCopy;
    videoRawCopy = videoRaw;
    EXPECT_EQ(1u, videoRawCopy.width);
    EXPECT_EQ(2u, videoRawCopy.height);
    EXPECT_EQ(3u, videoRawCopy.frameInterval);
    EXPECT_EQ(4u, videoRawCopy.stride);
    EXPECT_EQ(5u, videoRawCopy.bitsPerPixel);

    // Width, height and frameInterval are checked again for this type, since its own assignment
    // has to carry them too.
    Vorn::VideoEncDesc videoEnc;
    videoEnc.width = 1;
    videoEnc.height = 2;
    videoEnc.frameInterval = 3;
    videoEnc.codecId = 4;
    videoEnc.bitRate = 5;
    videoEnc.keyFrameInterval = 6;
    Vorn::VideoEncDesc videoEncCopy;
    videoEncCopy = videoEnc;
    EXPECT_EQ(1u, videoEncCopy.width);
    EXPECT_EQ(2u, videoEncCopy.height);
    EXPECT_EQ(3u, videoEncCopy.frameInterval);
    EXPECT_EQ(4u, videoEncCopy.codecId);
    EXPECT_EQ(5u, videoEncCopy.bitRate);
    EXPECT_EQ(6u, videoEncCopy.keyFrameInterval);
}

}  // namespace
