#pragma once

// Identity texts of the product, from the build configuration (one version number for everything).
namespace ombrel::info
{
inline constexpr const char* productName = "Ombrel";
inline constexpr const char* versionString = OMBREL_VERSION_STRING;
inline constexpr const char* buildId = OMBREL_BUILD_ID;
inline constexpr const char* email = OMBREL_COMPANY_EMAIL;

// The web address as the information panel prints it, without the scheme.
inline constexpr const char* websiteLabel = "www.talvex.example";
} // namespace ombrel::info
