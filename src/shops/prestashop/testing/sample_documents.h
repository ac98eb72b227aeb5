#pragma once
// For tests: documents as the PrestaShop webservice sends them, recorded
// from the examples of its documentation (devdocs.prestashop-project.org,
// webservice getting started, reference, resources/products,
// resources/stock_availables and the "create a product from start to
// finish" tutorial). The fake webservice answers with these, filled in.

namespace kestrova::shops::prestashop::testing::samples {

// A plain list (GET /products without display): each item names its id in
// an attribute.
inline constexpr char kProductList[] =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<prestashop xmlns:xlink="http://www.w3.org/1999/xlink">
    <products>
        <product id="1" xlink:href="http://example.com/api/products/1"/>
    </products>
</prestashop>)";

// A product as an owner left it in the back office (the tutorial's product).
inline constexpr char kOwnersProduct[] =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<prestashop xmlns:xlink="http://www.w3.org/1999/xlink">
<product>
    <id_manufacturer><![CDATA[0]]></id_manufacturer>
    <id_supplier><![CDATA[1]]></id_supplier>
    <id_category_default><![CDATA[5]]></id_category_default>
    <new><![CDATA[1]]></new>
    <id_default_combination><![CDATA[0]]></id_default_combination>
    <id_tax_rules_group><![CDATA[1]]></id_tax_rules_group>
    <type><![CDATA[1]]></type>
    <id_shop_default><![CDATA[1]]></id_shop_default>
    <reference><![CDATA[123456]]></reference>
    <supplier_reference><![CDATA[ABCDEF]]></supplier_reference>
    <ean13><![CDATA[1231231231231]]></ean13>
    <state><![CDATA[1]]></state>
    <product_type><![CDATA[standard]]></product_type>
    <price><![CDATA[123.45]]></price>
    <unit_price><![CDATA[123.45]]></unit_price>
    <active><![CDATA[1]]></active>
    <meta_description>
        <language id="1"><![CDATA[Description]]></language>
        <language id="2"><![CDATA[Description meta en français]]></language>
    </meta_description>
    <meta_keywords>
        <language id="1"><![CDATA[Keywords]]></language>
    </meta_keywords>
    <meta_title>
        <language id="1"><![CDATA[My Title for SEO]]></language>
        <language id="2"><![CDATA[Titre en Francais]]></language>
    </meta_title>
    <link_rewrite>
        <language id="1"><![CDATA[awesome-product]]></language>
        <language id="2"><![CDATA[titre-francais]]></language>
    </link_rewrite>
    <name>
        <language id="1"><![CDATA[My awesome Product]]></language>
        <language id="2"><![CDATA[Nom du produit]]></language>
    </name>
    <description>
        <language id="1"><![CDATA[Description]]></language>
        <language id="2"><![CDATA[Description en français]]></language>
    </description>
    <description_short>
        <language id="1"><![CDATA[Short description]]></language>
        <language id="2"><![CDATA[Description courte en français]]></language>
    </description_short>
    <associations>
        <categories>
            <category>
                <id><![CDATA[2]]></id>
            </category>
            <category>
                <id><![CDATA[5]]></id>
            </category>
        </categories>
        <product_features>
            <product_feature>
                <id><![CDATA[7]]></id>
                <id_feature_value><![CDATA[21]]></id_feature_value>
            </product_feature>
        </product_features>
    </associations>
</product>
</prestashop>)";

// The product synopsis (8.x): the resource reference's fields with their
// format, limits and the two the documentation marks not writable.
inline constexpr char kProductSynopsis[] =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<prestashop xmlns:xlink="http://www.w3.org/1999/xlink">
  <product>
    <id_manufacturer format="isUnsignedId"></id_manufacturer>
    <id_supplier format="isUnsignedId"></id_supplier>
    <id_category_default format="isUnsignedId"></id_category_default>
    <new></new>
    <cache_default_attribute></cache_default_attribute>
    <id_default_image></id_default_image>
    <id_default_combination></id_default_combination>
    <id_tax_rules_group format="isUnsignedId"></id_tax_rules_group>
    <position_in_category></position_in_category>
    <manufacturer_name readOnly="true"></manufacturer_name>
    <quantity readOnly="true"></quantity>
    <type></type>
    <id_shop_default format="isUnsignedId"></id_shop_default>
    <reference maxSize="64" format="isReference"></reference>
    <supplier_reference maxSize="64" format="isReference"></supplier_reference>
    <location maxSize="255" format="isString"></location>
    <width format="isUnsignedFloat"></width>
    <height format="isUnsignedFloat"></height>
    <depth format="isUnsignedFloat"></depth>
    <weight format="isUnsignedFloat"></weight>
    <quantity_discount format="isBool"></quantity_discount>
    <ean13 maxSize="13" format="isEan13"></ean13>
    <isbn maxSize="32" format="isIsbn"></isbn>
    <upc maxSize="12" format="isUpc"></upc>
    <mpn maxSize="40" format="isMpn"></mpn>
    <cache_is_pack format="isBool"></cache_is_pack>
    <cache_has_attachments format="isBool"></cache_has_attachments>
    <is_virtual format="isBool"></is_virtual>
    <state format="isUnsignedId"></state>
    <additional_delivery_times format="isUnsignedId"></additional_delivery_times>
    <on_sale format="isBool"></on_sale>
    <online_only format="isBool"></online_only>
    <ecotax format="isPrice"></ecotax>
    <minimal_quantity format="isUnsignedInt"></minimal_quantity>
    <price required="true" format="isPrice"></price>
    <wholesale_price format="isPrice"></wholesale_price>
    <unity format="isString"></unity>
    <unit_price_ratio></unit_price_ratio>
    <additional_shipping_cost format="isPrice"></additional_shipping_cost>
    <active format="isBool"></active>
    <redirect_type format="isString"></redirect_type>
    <available_for_order format="isBool"></available_for_order>
    <available_date format="isDateFormat"></available_date>
    <show_condition format="isBool"></show_condition>
    <condition format="isGenericName"></condition>
    <show_price format="isBool"></show_price>
    <indexed format="isBool"></indexed>
    <visibility format="isProductVisibility"></visibility>
    <advanced_stock_management format="isBool"></advanced_stock_management>
    <date_add format="isDate"></date_add>
    <date_upd format="isDate"></date_upd>
    <pack_stock_type format="isUnsignedInt"></pack_stock_type>
    <meta_description maxSize="512" format="isGenericName"><language id="1"></language></meta_description>
    <meta_keywords maxSize="255" format="isGenericName"><language id="1"></language></meta_keywords>
    <meta_title maxSize="255" format="isGenericName"><language id="1"></language></meta_title>
    <link_rewrite maxSize="128" format="isLinkRewrite"><language id="1"></language></link_rewrite>
    <name maxSize="128" format="isCatalogName"><language id="1"></language></name>
    <description format="isCleanHtml"><language id="1"></language></description>
    <description_short format="isCleanHtml"><language id="1"></language></description_short>
    <available_now maxSize="255" format="isGenericName"><language id="1"></language></available_now>
    <available_later maxSize="255" format="IsGenericName"><language id="1"></language></available_later>
    <associations>
      <categories nodeType="category" api="categories"><category><id></id></category></categories>
      <images nodeType="image" api="images"><image><id></id></image></images>
      <product_features nodeType="product_feature" api="product_features"><product_feature><id></id><id_feature_value></id_feature_value></product_feature></product_features>
      <stock_availables nodeType="stock_available" api="stock_availables"><stock_available><id></id><id_product_attribute></id_product_attribute></stock_available></stock_availables>
    </associations>
  </product>
</prestashop>)";

// A product's stock row, as stock_availables?display=full lists it.
inline constexpr char kStockAvailables[] =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<prestashop xmlns:xlink="http://www.w3.org/1999/xlink">
    <stock_availables>
        <stock_available>
            <id><![CDATA[67]]></id>
            <id_product xlink:href="http://localhost:8080/api/products/27"><![CDATA[27]]></id_product>
            <id_product_attribute><![CDATA[0]]></id_product_attribute>
            <id_shop xlink:href="http://localhost:8080/api/shops/1"><![CDATA[1]]></id_shop>
            <id_shop_group><![CDATA[0]]></id_shop_group>
            <quantity><![CDATA[0]]></quantity>
            <depends_on_stock><![CDATA[0]]></depends_on_stock>
            <out_of_stock><![CDATA[2]]></out_of_stock>
            <location><![CDATA[]]></location>
        </stock_available>
    </stock_availables>
</prestashop>)";

// The answer to POST /manufacturers.
inline constexpr char kCreatedManufacturer[] =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<prestashop xmlns:xlink="http://www.w3.org/1999/xlink">
    <manufacturer>
        <id><![CDATA[4]]></id>
        <active><![CDATA[]]></active>
        <link_rewrite notFilterable="true"><![CDATA[acmemanufacturer]]></link_rewrite>
        <name><![CDATA[ACMEManufacturer]]></name>
        <date_add><![CDATA[2023-08-07 09:31:06]]></date_add>
        <date_upd><![CDATA[2023-08-07 09:31:06]]></date_upd>
        <description><language id="1"><![CDATA[]]></language></description>
        <associations><addresses nodeType="address" api="addresses"/></associations>
    </manufacturer>
</prestashop>)";

// The answer to an image upload.
inline constexpr char kUploadedImage[] =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<prestashop xmlns:xlink="http://www.w3.org/1999/xlink">
<image>
	<id><![CDATA[1]]></id>
	<id_product><![CDATA[1]]></id_product>
	<position><![CDATA[1]]></position>
	<cover><![CDATA[1]]></cover>
	<legend><language id="1"><![CDATA[]]></language></legend>
</image>
</prestashop>)";

// An error: the webservice's error document, code and message filled in.
inline constexpr char kError[] =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<prestashop xmlns:xlink="http://www.w3.org/1999/xlink">
<errors>
<error>
<code><![CDATA[0]]></code>
<message><![CDATA[]]></message>
</error>
</errors>
</prestashop>)";

}  // namespace kestrova::shops::prestashop::testing::samples
