/*
 * Chooses where policies come from, S3 for an empty endpoint and the policy service for any other,
 * and reads identity variables for the downloaders.
 */
#include "acquisition/BaseDownloader.h"

#include "acquisition/HttpDownloader.h"
#include "acquisition/S3Downloader.h"
#include "log/Log.h"
#include "utils/EnvironmentCache.h"

namespace quorvel::policy {

std::string BaseDownloader::readVariable(const char* name, unsigned missingCode) {
  std::string value = utils::EnvironmentCache::getEnv(name, false);
  if (value.empty()) YUX_ERROR(missingCode);
  return value;
}

std::unique_ptr<BaseDownloader> DownloaderFactory::createDownloader(
    const std::string& policyEndpoint, bool isMainProcess) {
  YUX_DEBUG(policyEndpoint.empty() ? 4800 : 4801) << policyEndpoint;
  auto downloader = policyEndpoint.empty() ? S3Downloader::create()
                                           : HttpDownloader::create(policyEndpoint, isMainProcess);
  // In the main process, the HTTP downloader may already request its signed URLs here, so this can
  // wait on the network.
  downloader->init();
  return downloader;
}

}  // namespace quorvel::policy
