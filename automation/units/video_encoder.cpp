// The video conversion of the screen recorder, with the video library when
// the build found it.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef RH_HAVE_OPENCV
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#endif

namespace automation {

namespace fs = std::filesystem;

#ifdef RH_HAVE_OPENCV

bool video_library_built() { return true; }

void encode_video(const std::vector<fs::path>& files, const std::string& video_path,
                  const std::string& coding) {
  // These checks come before the writer opens, so bad input creates no output file.
  if (files.empty()) throw std::runtime_error("no picture to make the video of");
  if (coding.size() != 4)
    throw std::invalid_argument("a codec code has four characters: " + coding);
  // The first picture fixes the frame size of the whole video, so failing to read it is fatal. At
  // 5 frames per second, 50 pictures play for 10 seconds.
  cv::Mat first = cv::imread(files.front().string());
  if (first.empty()) throw std::runtime_error("cannot read the picture " + files.front().string());
  cv::VideoWriter writer(video_path,
                         cv::VideoWriter::fourcc(coding[0], coding[1], coding[2], coding[3]), 5,
                         cv::Size(first.cols, first.rows));
  // Reported, so that the frames are not deleted for a video never written.
  if (!writer.isOpened()) throw std::runtime_error("cannot write the video " + video_path);
  writer.write(first);
  for (std::size_t i = 1; i < files.size(); ++i) {
    cv::Mat frame = cv::imread(files[i].string());
    // An unreadable later picture is skipped, which shortens the video by 0.2 seconds.
    if (frame.empty()) continue;
    // The writer takes only frames of the size it was opened with. Width and height are scaled
    // separately: 800x600 into 1600x900 grows by 2 and 1.5.
    if (frame.cols != first.cols || frame.rows != first.rows) {
      cv::Mat fitted;
      cv::resize(frame, fitted, cv::Size(first.cols, first.rows));
      frame = fitted;
    }
    writer.write(frame);
  }
  // Finishes and closes the file before the caller gets control back.
  writer.release();
}

#else

bool video_library_built() { return false; }

// Same signature as the real encoder, so callers compile unchanged in either build.
void encode_video(const std::vector<fs::path>&, const std::string&, const std::string&) {
  throw std::logic_error("built without the video library");
}

#endif

}  // namespace automation
